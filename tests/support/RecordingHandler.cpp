#include "support/RecordingHandler.h"

#include "input/detail/InputDriver.h"

namespace tiltor_test {

std::shared_ptr<tiltor_driver::input::InputDriver> driver_around(
    std::shared_ptr<tiltor_driver::input::detail::EventNotifier> notifier) {
    using namespace tiltor_driver::input;
    return std::make_shared<detail::InputDriver>(std::move(notifier), std::make_unique<Detector>(),
                                                 detail::InputDriver::EventMap{});
}

}  // namespace tiltor_test

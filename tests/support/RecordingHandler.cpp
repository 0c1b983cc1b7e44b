#include "support/RecordingHandler.h"

#include "input/detail/InputDriver.h"
#include "support/CapturingLog.h"

namespace tiltor_test {
namespace {

// No scanner: the test hands events to the notifier itself.
class NoScanner : public tiltor_driver::input::MatrixScanner {
public:
    tiltor_driver::input::ScanStatistics statistics() const override { return {}; }
    void stop() override {}
    std::vector<uint8_t> read_differently(unsigned) override { return {}; }
};

}  // namespace

std::shared_ptr<tiltor_driver::input::InputDriver> driver_around(
    std::shared_ptr<tiltor_driver::input::detail::EventNotifier> notifier) {
    using namespace tiltor_driver::input;
    // The log is created here and not handed back, so the caller cannot read what the driver
    // writes to it.
    return std::make_shared<detail::InputDriver>(
        std::move(notifier), std::make_unique<NoScanner>(), detail::InputDriver::EventMap{},
        detail::InputDriver::EventList{}, std::make_shared<CapturingLog>());
}

}  // namespace tiltor_test

#include "input/detail/InputDriver.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::input::detail {

InputDriver::InputDriver(std::shared_ptr<input::EventNotifier> event_notifier,
                         std::unique_ptr<input::Detector> detector, EventMap events)
    : event_notifier(std::move(event_notifier)),
      detector(std::move(detector)),
      events(std::move(events)) {
    CLOG(INFO, utility::DRIVER_LOGGER) << "Created InputDriver";
}

void InputDriver::register_event_handler(EventHandler* handler) {
    event_notifier->register_event_handler(handler);
}

void InputDriver::unregister_event_handler(EventHandler* handler) {
    event_notifier->unregister_event_handler(handler);
}

boost::optional<std::shared_ptr<Event>> InputDriver::get_event(std::string name) {
    auto found = events.find(name);
    if (found == events.end()) {
        CLOG_N_TIMES(1, WARNING, utility::OUTPUT_LOGGER)
            << "Did not found event " << name << " please check config file!";
        return boost::none;
    }
    return std::shared_ptr<Event>(found->second);
}

}  // namespace tiltor_driver::input::detail

/*
 * Ties the scanner, the notifier and the named events together behind one interface. Subscriptions
 * and the observer go to the notifier, scan control and statistics go to the scanner, and switch
 * state is read from the events themselves.
 */
#include "input/detail/InputDriver.h"

#include "tiltor/utility/Log.h"

namespace tiltor_driver::input::detail {

InputDriver::InputDriver(std::shared_ptr<input::EventNotifier> event_notifier,
                         std::unique_ptr<input::MatrixScanner> scanner, EventMap events,
                         EventList in_order, std::shared_ptr<utility::Log> log)
    : log(std::move(log)),
      event_notifier(std::move(event_notifier)),
      scanner(std::move(scanner)),
      events(std::move(events)),
      in_order(std::move(in_order)) {
    TILTOR_LOG(*this->log, info) << "Created InputDriver";
}

Subscription InputDriver::subscribe(EventHandler& handler, SubscriptionOptions options) {
    // Made before registering: whatever throws leaves no registration without its subscription.
    std::function<void()> end = [driver = shared_from_this(), handler = &handler] {
        driver->event_notifier->unregister_event_handler(handler);
    };
    event_notifier->register_event_handler(&handler, options);
    return Subscription(std::move(end));
}

boost::optional<std::shared_ptr<Event>> InputDriver::get_event(std::string name) {
    auto found = events.find(name);
    if (found == events.end()) {
        // Once: a client asking in a loop would fill the log.
        if (!unknown_name_said.exchange(true))
            TILTOR_LOG(*log, warning)
                << "Did not found event " << name << " please check config file!";
        return boost::none;
    }
    // The caller receives a separate Event built from a snapshot, not the shared event the scanner
    // updates.
    return std::make_shared<Event>(found->second->snapshot());
}

std::vector<SwitchState> InputDriver::get_switches() const {
    std::vector<SwitchState> states;
    states.reserve(in_order.size());
    for (const auto& event : in_order) {
        states.push_back({event->name, event->address, event->is_closed(), event->bounce_time});
    }
    return states;
}

void InputDriver::stop_scanning() { scanner->stop(); }

std::vector<std::string> InputDriver::switches_read_differently(unsigned slower) {
    std::vector<std::string> names;
    for (uint8_t address : scanner->read_differently(slower)) {
        for (const auto& [name, event] : events) {
            // The search goes on after a match, so names sharing an address are all listed. Names
            // follow the order of the addresses returned, then the map's name order.
            if (event->address == address) names.push_back(name);
        }
    }
    return names;
}

void InputDriver::set_switch_observer(std::shared_ptr<SwitchObserver> observer) {
    event_notifier->set_switch_observer(std::move(observer));
}

ScanStatistics InputDriver::get_scan_statistics() const { return scanner->statistics(); }

}  // namespace tiltor_driver::input::detail

#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "input/DistributingEvent.h"
#include "input/EventNotifier.h"
#include "input/MatrixScanner.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::input::detail {

/// Made with std::make_shared only: a subscription keeps it alive.
class InputDriver : public input::InputDriver, public std::enable_shared_from_this<InputDriver> {
public:
    using EventMap = std::map<std::string, std::shared_ptr<DistributingEvent>>;
    using EventList = std::vector<std::shared_ptr<DistributingEvent>>;

    /// `in_order`: the same events as `events`, in the matrix document's order. Keeps `log`,
    /// which the notifier, the scanner and the events write to, until they are gone.
    InputDriver(std::shared_ptr<input::EventNotifier> event_notifier,
                std::unique_ptr<input::MatrixScanner> scanner, EventMap events, EventList in_order,
                std::shared_ptr<utility::Log> log);

    Subscription subscribe(EventHandler& handler, SubscriptionOptions options) override;
    boost::optional<std::shared_ptr<Event>> get_event(std::string name) override;
    std::vector<SwitchState> get_switches() const override;
    void set_switch_observer(std::shared_ptr<SwitchObserver> observer) override;
    ScanStatistics get_scan_statistics() const override;
    void stop_scanning() override;
    std::vector<std::string> switches_read_differently(unsigned slower) override;

private:
    // Released in reverse: the names, then the scanner (scanning stops), then the notifier, the
    // log last.
    const std::shared_ptr<utility::Log> log;
    const std::shared_ptr<input::EventNotifier> event_notifier;
    const std::unique_ptr<input::MatrixScanner> scanner;
    const EventMap events;
    const EventList in_order;
    std::atomic<bool> unknown_name_said{false};
};

}  // namespace tiltor_driver::input::detail

#pragma once

#include <memory>

#include "tiltor/input/Event.h"
#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/input/SwitchObserver.h"

namespace tiltor_driver::input {

/// Queues events from the scanning thread and delivers them to the registered handlers.
class EventNotifier {
public:
    virtual ~EventNotifier() = default;
    /// Thread-safe; blocks while a delivery pass runs. Throws std::logic_error when `handler`
    /// is registered already.
    virtual void register_event_handler(EventHandler* handler, SubscriptionOptions options) = 0;
    /// Thread-safe; returns once no handle() call of `handler` is running or can start. Throws
    /// std::logic_error, changing nothing, from within that handler's own handle().
    virtual void unregister_event_handler(EventHandler* handler) = 0;
    /// Tells the switch observer (if any), then queues a copy of the event's Event part; never
    /// waits for handlers. Thread-safe.
    virtual void distribute_event(const Event& event) = 0;
    /// Replaces the switch observer (none: nobody). Thread-safe; never waits for the scanner.
    virtual void set_switch_observer(std::shared_ptr<SwitchObserver> observer) = 0;
};

}  // namespace tiltor_driver::input

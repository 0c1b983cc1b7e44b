#pragma once

#include <cstdint>
#include <memory>

#include "tiltor/input/Event.h"
#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/input/SwitchObserver.h"

namespace tiltor_driver::input {

/// Takes switch changes over from the scanning thread and delivers them to the registered
/// handlers.
class EventNotifier {
public:
    virtual ~EventNotifier() = default;
    /// Thread-safe; blocks while a delivery pass runs. Throws std::logic_error when `handler`
    /// is registered already.
    virtual void register_event_handler(EventHandler* handler, SubscriptionOptions options) = 0;
    /// Thread-safe; returns once no handle() call of `handler` is running or can start. Throws
    /// std::logic_error, changing nothing, from within that handler's own handle().
    virtual void unregister_event_handler(EventHandler* handler) = 0;
    /// Numbers a switch for the hand-over: its changes reach the handlers as copies of
    /// `prototype` (name, address, priority) with the change's direction and time. Thread-safe;
    /// before the switch's first change.
    virtual uint16_t add_switch(const Event& prototype) = 0;
    /// Tells the switch observer (if any) of `change`, the switch numbered `index` as it now
    /// stands, then hands the change's direction and time over for the handlers; never waits for
    /// them. One caller at a time (the scanning thread).
    virtual void distribute_event(uint16_t index, const Event& change) = 0;
    /// Replaces the switch observer (none: nobody). Thread-safe; never waits for the scanner.
    virtual void set_switch_observer(std::shared_ptr<SwitchObserver> observer) = 0;
};

}  // namespace tiltor_driver::input

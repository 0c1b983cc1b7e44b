#pragma once

#include <boost/optional.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tiltor/input/Event.h"
#include "tiltor/input/ScanOptions.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/input/SwitchObserver.h"

namespace tiltor_driver::input {

class EventHandler;

/// One switch as the scanner sees it now.
struct SwitchState {
    std::string name;
    uint8_t address;
    /// The debounced state: closed from an accepted closure to the accepted release.
    bool closed;
    /// How long a change must stand before the next one counts.
    std::chrono::milliseconds bounce_time;
};

/// The whole input side: the switch matrix is scanned and every closure is delivered to the
/// registered handlers. All operations are thread-safe.
class InputDriver {
public:
    virtual ~InputDriver() = default;
    /// From now on `handler` (not owned) is given every event, until the subscription ends.
    /// Throws std::logic_error when that handler is subscribed already. May block while an
    /// event is delivered.
    virtual Subscription subscribe(EventHandler& handler, SubscriptionOptions options) = 0;
    /// A copy of that switch's event as it stands (its last accepted change), or none.
    virtual boost::optional<std::shared_ptr<Event>> get_event(std::string name) = 0;
    /// Every switch with its debounced state, in the matrix document's order.
    virtual std::vector<SwitchState> get_switches() const = 0;
    /// From now on `observer` (none: nobody) is told of every accepted change, on the scanning
    /// thread. Replacing it never waits for the scanner; the old observer may still be called
    /// once while the replacement happens, so keep it alive through its shared pointer.
    virtual void set_switch_observer(std::shared_ptr<SwitchObserver> observer) = 0;
    /// What the scanner has done since it started: passes, late passes, worst lateness.
    virtual ScanStatistics get_scan_statistics() const = 0;
    /// Ends the matrix scan for good (at shutdown) and leaves its select lines low; switches
    /// keep the state last read. Blocks for at most a scan period.
    virtual void stop_scanning() {}
    /// For bringing a machine up, once the scanning has stopped: each switch read with the
    /// settle time and again with `slower` times it; the names of those whose readings differ
    /// (a settle too short for the harness: a ghost, or a closure read as another switch's).
    virtual std::vector<std::string> switches_read_differently(unsigned slower) {
        (void)slower;
        return {};
    }
};

}  // namespace tiltor_driver::input

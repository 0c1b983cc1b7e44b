#pragma once

#include <boost/optional.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tiltor/input/Event.h"
#include "tiltor/input/ScanOptions.h"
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
    /// Adds a handler (kept as a raw pointer, not owned). May block while an event is delivered.
    virtual void register_event_handler(EventHandler* handler) = 0;
    /// Removes a handler. When it returns, no handle() call of that handler is running or will
    /// start, including calls that overran the delivery time-out. Must not be called from
    /// within that handler's own handle().
    virtual void unregister_event_handler(EventHandler* handler) = 0;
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

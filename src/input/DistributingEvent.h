#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "input/EventNotifier.h"
#include "tiltor/input/Event.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::input {

/// The debounced state of one switch: turns the raw readings of every scan into one closure and
/// one release per press. A closure is accepted at the first closed reading at least the bounce
/// time after the last release; the release at the first open reading at least the bounce time
/// after the closure. Closed readings within the bounce time after a release, and open readings
/// within it after a closure, are contact bounce and ignored. Every accepted change is handed
/// to the notifier. active() and inactive() are called by the scanning thread only; the other
/// operations are thread-safe.
class DistributingEvent : public Event {
public:
    DistributingEvent(uint8_t address, int priority, std::string name,
                      std::chrono::milliseconds bounce_time,
                      std::shared_ptr<EventNotifier> event_notifier, utility::Log& log);

    using Clock = std::chrono::steady_clock;

    /// The switch has just been read closed.
    void active() { active(Clock::now()); }
    /// The switch has just been read open.
    void inactive() { inactive(Clock::now()); }
    /// The same, read at `now` (times never go back).
    void active(Clock::time_point now);
    void inactive(Clock::time_point now);

    /// The debounced state.
    bool is_closed() const { return closed.load(std::memory_order_acquire); }
    /// A copy of the event as it stands, taken under the event's lock.
    Event snapshot() const;

    const std::chrono::milliseconds bounce_time;

private:
    bool is_bouncing(Clock::time_point now) const;
    /// Accepts a change that happened at `when`: stamps it, then distributes it.
    void accept(bool now_closed, Clock::time_point when);

    const std::shared_ptr<EventNotifier> event_notifier;
    const uint16_t index;  // the notifier's number for this switch
    std::atomic<bool> closed;
    // Bouncing is decided on a monotonic clock: a wall clock set back (NTP, or a Pi without a
    // real-time clock) would otherwise make every switch dead until it caught up.
    Clock::time_point last_change;
    bool changed_before;
    // Start of the run of open readings under way while closed: a release counts from there,
    // so a press shorter than the bounce time does not delay the next one.
    Clock::time_point open_since;
    bool opening;
    mutable utility::PriorityMutex stamp_mutex;  // guards the Event part against snapshot()
};

}  // namespace tiltor_driver::input

#pragma once

#include <chrono>
#include <memory>

#include "input/Event.h"
#include "input/EventNotifier.h"

namespace tiltor_driver::input {

/// The debounced event of one switch: turns the raw readings of every scan into at most one
/// event per press. active() and inactive() are called by the scanning thread only.
class DistributingEvent : public Event {
public:
    DistributingEvent(uint8_t address, int priority, std::string name,
                      std::chrono::milliseconds bounce_time,
                      std::shared_ptr<EventNotifier> event_notifier);

    /// The switch has just been read closed.
    void active();
    /// The switch has just been read open.
    void inactive();

    const std::chrono::milliseconds bounce_time;

private:
    enum class ActivationState { NOT_ACTIVATED = 0, FIRST_ACTIVATED = 1, ACTIVATED = 2 };

    bool is_bouncing() const;
    void distribute();
    /// Stamps last_activation (wall clock, for the record) and the monotonic change time.
    void stamp();

    const std::shared_ptr<EventNotifier> event_notifier;
    ActivationState activation_state;
    // Bouncing is decided on a monotonic clock: a wall clock set back (NTP, or a Pi without a
    // real-time clock) would otherwise make every switch dead until it caught up.
    std::chrono::steady_clock::time_point last_change;
    bool changed_before;
};

}  // namespace tiltor_driver::input

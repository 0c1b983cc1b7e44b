#pragma once
// When the watchdog expires, decided on times the caller gives: no thread, no clock.

#include <chrono>

namespace tiltor_driver::safety {

class WatchdogTimer {
public:
    using Clock = std::chrono::steady_clock;

    WatchdogTimer(std::chrono::milliseconds timeout, Clock::time_point now)
        : timeout(timeout), deadline(now + timeout) {}

    /// A sign of life at `now`: the timeout starts again and an expired timer is re-armed.
    void feed(Clock::time_point now) {
        deadline = now + timeout;
        expired = false;
    }
    /// True exactly once per expiry: the first call at or after the timeout since the last feed.
    bool expire(Clock::time_point now) {
        if (expired || now < deadline) return false;
        expired = true;
        return true;
    }
    bool has_expired() const { return expired; }
    /// When expire() may next say true; Clock::time_point::max() while expired.
    Clock::time_point next_check() const { return expired ? Clock::time_point::max() : deadline; }

private:
    const std::chrono::milliseconds timeout;
    Clock::time_point deadline;
    bool expired = false;
};

}  // namespace tiltor_driver::safety

#pragma once
// When one coil is energised and released, decided on times the caller gives: no thread, no
// clock. A pulse lasts its full length (or ends at a release); after it the coil rests for at
// least the recycle time; a request during a pulse or rest waits for the rest's end, and
// requests made while one waits merge into it with the longest length asked for.

#include <chrono>
#include <cstdint>

namespace tiltor_driver::safety {

class PulseSchedule {
public:
    using Clock = std::chrono::steady_clock;
    enum class Drive { none, energise, release };

    PulseSchedule(std::chrono::milliseconds pulse, std::chrono::milliseconds recycle);

    /// A pulse of `length` (cut to the coil's pulse) asked for at `now`: energise when the coil
    /// is idle, else it waits (none).
    Drive request(Clock::time_point now, std::chrono::milliseconds length);
    /// Ends a pulse under way at `now` (release) and drops a waiting request; the rest follows.
    Drive release(Clock::time_point now);
    /// The rest after each pulse from now on: `rest`, never less than the recycle time.
    void set_minimum_rest(std::chrono::milliseconds rest);
    /// What is due at `now`: a pulse's end (release), a waiting request's start once the coil
    /// has rested (energise), or none. Call again until none: a zero rest gives both at once.
    Drive advance(Clock::time_point now);
    /// The drive just decided (energise or release) was carried out at `at`: the pulse, or the
    /// rest, counts from then, so the time a pin write takes never shortens either.
    void driven(Clock::time_point at);
    /// When advance() has something to do; Clock::time_point::max() when idle.
    Clock::time_point next_change() const;

    /// Pulsing or resting (a waiting request implies that).
    bool busy() const { return state != State::idle; }
    /// Pulses started so far; the next one is pulses_started() + 1.
    uint64_t pulses_started() const { return started; }
    bool waiting() const { return request_waits; }

private:
    enum class State { idle, pulsing, resting };

    Drive start(Clock::time_point now, std::chrono::milliseconds length);

    const std::chrono::milliseconds pulse;
    const std::chrono::milliseconds recycle;
    std::chrono::milliseconds rest;
    State state = State::idle;
    Clock::time_point until;  // end of the pulse or of the rest under way
    std::chrono::milliseconds running_length{0};
    bool request_waits = false;
    std::chrono::milliseconds waiting_length{0};
    uint64_t started = 0;
};

}  // namespace tiltor_driver::safety

/*
 * A state machine for one coil that goes from idle to pulsing to resting and back to idle, or
 * straight into the next pulse when a request waits. Each call returns the pin change the caller
 * must make, and the caller then reports when it was made so that the end time can be corrected.
 * It takes no lock, so calls must be serialised by the caller.
 */
#include "safety/PulseSchedule.h"

#include <algorithm>

namespace tiltor_driver::safety {

PulseSchedule::PulseSchedule(std::chrono::milliseconds pulse, std::chrono::milliseconds recycle)
    : pulse(pulse), recycle(recycle), rest(recycle) {}

PulseSchedule::Drive PulseSchedule::start(Clock::time_point now, std::chrono::milliseconds length) {
    state = State::pulsing;
    running_length = length;
    until = now + length;
    request_waits = false;
    ++started;
    return Drive::energise;
}

// With a pulse of 50 ms, a request for 80 is cut to 50. While the coil is busy, requests for 20,
// 40 and 30 become one waiting pulse of 40.
PulseSchedule::Drive PulseSchedule::request(Clock::time_point now,
                                            std::chrono::milliseconds length) {
    length = std::min(length, pulse);
    if (state == State::idle) return start(now, length);
    // At most one request waits, so whatever is asked now is served by the next pulse.
    waiting_length = request_waits ? std::max(waiting_length, length) : length;
    request_waits = true;
    return Drive::none;
}

PulseSchedule::Drive PulseSchedule::release(Clock::time_point now) {
    request_waits = false;
    // A coil already resting keeps its end time, so repeated releases do not lengthen the rest.
    if (state != State::pulsing) return Drive::none;
    state = State::resting;
    until = now + rest;
    return Drive::release;
}

void PulseSchedule::set_minimum_rest(std::chrono::milliseconds minimum) {
    rest = std::max(recycle, minimum);
}

PulseSchedule::Drive PulseSchedule::advance(Clock::time_point now) {
    if (state == State::idle || now < until) return Drive::none;
    if (state == State::pulsing) {
        // The rest counts from when the coil really went off, however late that was.
        state = State::resting;
        until = now + rest;
        return Drive::release;
    }
    state = State::idle;
    // The new pulse starts in the same call that ends the rest.
    return request_waits ? start(now, waiting_length) : Drive::none;
}

// Replaces the end time estimated when the change was decided: a 50 ms pulse decided at 100 was to
// end at 150, but with the pin written at 103 it ends at 153.
void PulseSchedule::driven(Clock::time_point at) {
    if (state == State::pulsing) until = at + running_length;
    if (state == State::resting) until = at + rest;
}

PulseSchedule::Clock::time_point PulseSchedule::next_change() const {
    return state == State::idle ? Clock::time_point::max() : until;
}

}  // namespace tiltor_driver::safety

#include "safety/CoilPulser.h"

#include <algorithm>

namespace tiltor_driver::safety {

CoilPulser::CoilPulser(std::function<void(bool)> drive, std::chrono::milliseconds pulse,
                       std::chrono::milliseconds recycle)
    : drive(std::move(drive)),
      pulse(pulse),
      recycle(recycle),
      rest(recycle),
      waiting_length(0),
      running_length(pulse),
      worker([this] { run(); }) {}

CoilPulser::~CoilPulser() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        stopping = true;
        end_pulse();
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
    worker.join();
}

uint64_t CoilPulser::enqueue(std::chrono::milliseconds length) {
    length = std::min(length, pulse);
    // An idle coil fires at once, on the caller's thread: no hand-over to the pulse thread on
    // the way from a switch or a command to the coil.
    if (!busy) {
        waiting_length = length;
        start_pulse();
        wake.notify_all();
        return pulses_started;
    }
    // At most one request waits, so whatever is asked now is served by the next pulse.
    waiting_length = waiting ? std::max(waiting_length, length) : length;
    waiting = true;
    return pulses_started + 1;
}

void CoilPulser::start_pulse() {
    running_length = waiting_length;
    waiting = false;
    busy = true;
    pulsing = true;
    drive(true);
    pulse_started_at = std::chrono::steady_clock::now();
    ++pulses_started;
    started.notify_all();
}

void CoilPulser::end_pulse() {
    if (!pulsing) return;
    drive(false);
    pulsing = false;
}

void CoilPulser::request() { request(pulse); }

void CoilPulser::request(std::chrono::milliseconds length) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    enqueue(length);
}

void CoilPulser::set_minimum_rest(std::chrono::milliseconds minimum) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    rest = std::max(recycle, minimum);
}

void CoilPulser::request_and_wait() {
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    const uint64_t granted = enqueue(pulse);
    const uint64_t released = releases;
    started.wait(lock, [&] { return pulses_started >= granted || releases != released; });
}

void CoilPulser::release() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        waiting = false;
        end_pulse();
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
}

bool CoilPulser::is_busy() const {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    return busy;
}

void CoilPulser::run() {
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    for (;;) {
        // busy: a caller has started a pulse (it may have been released already); waiting: a
        // request for the coil that has just rested.
        wake.wait(lock, [this] { return stopping || busy || waiting; });
        if (stopping) return;
        if (!busy) start_pulse();
        wake.wait_until(lock, pulse_started_at + running_length, [this] { return !pulsing; });
        end_pulse();
        wake.wait_for(lock, rest, [this] { return stopping; });
        busy = false;
    }
}

}  // namespace tiltor_driver::safety

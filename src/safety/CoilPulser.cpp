#include "safety/CoilPulser.h"

namespace tiltor_driver::safety {
namespace {

PulseSchedule::Clock::time_point now() { return PulseSchedule::Clock::now(); }

}  // namespace

CoilPulser::CoilPulser(std::function<void(bool)> drive, std::chrono::milliseconds pulse,
                       std::chrono::milliseconds recycle)
    : drive(std::move(drive)), pulse(pulse), schedule(pulse, recycle), worker([this] { run(); }) {}

CoilPulser::~CoilPulser() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        stopping = true;
        apply(schedule.release(now()));
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
    worker.join();
}

void CoilPulser::apply(PulseSchedule::Drive what) {
    if (what == PulseSchedule::Drive::none) return;
    drive(what == PulseSchedule::Drive::energise);
    schedule.driven(now());  // the pulse and the rest count from the pin's write
    // The pulse thread sleeps until the schedule's next change, which has just moved.
    wake.notify_all();
    if (what == PulseSchedule::Drive::energise) started.notify_all();
}

uint64_t CoilPulser::enqueue(std::chrono::milliseconds length) {
    // An idle coil fires at once, on the caller's thread: no hand-over to the pulse thread on
    // the way from a switch or a command to the coil.
    const uint64_t next = schedule.pulses_started() + 1;
    apply(schedule.request(now(), length));
    return next;
}

void CoilPulser::request() { request(pulse); }

void CoilPulser::request(std::chrono::milliseconds length) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    enqueue(length);
}

void CoilPulser::set_minimum_rest(std::chrono::milliseconds minimum) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    schedule.set_minimum_rest(minimum);
}

void CoilPulser::request_and_wait() {
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    const uint64_t granted = enqueue(pulse);
    const uint64_t released = releases;
    started.wait(lock,
                 [&] { return schedule.pulses_started() >= granted || releases != released; });
}

void CoilPulser::release() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        apply(schedule.release(now()));
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
}

bool CoilPulser::is_busy() const {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    return schedule.busy();
}

void CoilPulser::run() {
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    while (!stopping) {
        const auto next = schedule.next_change();
        if (next == PulseSchedule::Clock::time_point::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, next);
        }
        if (stopping) return;
        for (auto what = schedule.advance(now()); what != PulseSchedule::Drive::none;
             what = schedule.advance(now())) {
            apply(what);
        }
    }
}

}  // namespace tiltor_driver::safety

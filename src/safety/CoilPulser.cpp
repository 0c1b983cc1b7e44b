#include "safety/CoilPulser.h"

namespace tiltor_driver::safety {
namespace {

PulseSchedule::Clock::time_point now() { return PulseSchedule::Clock::now(); }

}  // namespace

CoilPulser::CoilPulser(std::shared_ptr<PulseTimer> timer, std::function<void(bool)> drive,
                       std::chrono::milliseconds pulse, std::chrono::milliseconds recycle)
    : timer(std::move(timer)),
      drive(std::move(drive)),
      pulse(pulse),
      schedule(pulse, recycle),
      slot(this->timer->add([this] { on_time(); })) {}

CoilPulser::~CoilPulser() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        apply(schedule.release(now()));
        ++releases;
    }
    started.notify_all();
    timer->remove(slot);  // a call of ours under way ends first; a released coil has none due
}

void CoilPulser::apply(PulseSchedule::Drive what) {
    if (what == PulseSchedule::Drive::none) return;
    drive(what == PulseSchedule::Drive::energise);
    schedule.driven(now());  // the pulse and the rest count from the pin's write
    timer->at(slot, schedule.next_change());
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
    timer->at(slot, schedule.next_change());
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
        timer->at(slot, schedule.next_change());
    }
    started.notify_all();
}

bool CoilPulser::is_busy() const {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    return schedule.busy();
}

void CoilPulser::on_time() {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    for (auto what = schedule.advance(now()); what != PulseSchedule::Drive::none;
         what = schedule.advance(now())) {
        apply(what);
    }
    timer->at(slot, schedule.next_change());
}

}  // namespace tiltor_driver::safety

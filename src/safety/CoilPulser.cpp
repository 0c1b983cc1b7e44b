#include "safety/CoilPulser.h"

namespace tiltor_driver::safety {

CoilPulser::CoilPulser(std::function<void(bool)> drive, std::chrono::milliseconds pulse,
                       std::chrono::milliseconds recycle)
    : drive(std::move(drive)), pulse(pulse), recycle(recycle), worker([this] { run(); }) {}

CoilPulser::~CoilPulser() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
    worker.join();
}

uint64_t CoilPulser::enqueue() {
    // At most one request waits, so whatever is asked now is served by the next pulse.
    if (!waiting) {
        waiting = true;
        wake.notify_all();
    }
    return pulses_started + 1;
}

void CoilPulser::request() {
    std::lock_guard<std::mutex> lock(mutex);
    enqueue();
}

void CoilPulser::request_and_wait() {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t granted = enqueue();
    const uint64_t released = releases;
    started.wait(lock, [&] { return pulses_started >= granted || releases != released; });
}

void CoilPulser::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = false;
        cut = busy;
        ++releases;
    }
    wake.notify_all();
    started.notify_all();
}

bool CoilPulser::is_busy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return busy || waiting;
}

void CoilPulser::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || waiting; });
        if (stopping) return;
        waiting = false;
        busy = true;
        cut = false;
        drive(true);
        ++pulses_started;
        started.notify_all();
        wake.wait_for(lock, pulse, [this] { return stopping || cut; });
        drive(false);
        wake.wait_for(lock, recycle, [this] { return stopping; });
        busy = false;
    }
}

}  // namespace tiltor_driver::safety

/*
 * Calls a function when no feed has come within the timeout, once per expiry, from a worker
 * thread. The timer object holds the deadline and the expired state under the mutex; the worker
 * sleeps until the deadline, or without limit once expired. A feed re-arms it.
 */
#include "safety/Watchdog.h"

#include "safety/WatchdogTimer.h"

namespace tiltor_driver::safety {

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<void()> on_expiry)
    : timeout(timeout),
      on_expiry(std::move(on_expiry)),
      timer(std::make_unique<WatchdogTimer>(timeout, WatchdogTimer::Clock::now())),
      worker([this] { run(); }) {}

Watchdog::~Watchdog() { stop(); }

void Watchdog::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // Makes repeated or simultaneous stops harmless: one joins, the others wait and find nothing
    // to join. Not to be called from the expiry callback, where the worker would join itself.
    std::lock_guard<std::mutex> lock(join_mutex);
    if (worker.joinable()) worker.join();
}

void Watchdog::feed() {
    std::lock_guard<std::mutex> lock(mutex);
    const bool was_expired = timer->has_expired();
    timer->feed(WatchdogTimer::Clock::now());
    // Only an expired worker sleeps without a deadline and needs waking. Otherwise it finds the
    // later deadline itself: with a timeout of 100 ms and a feed at 60, it wakes at 100, is told
    // no, and sleeps until 160.
    if (was_expired) wake.notify_all();
}

bool Watchdog::has_expired() const {
    std::lock_guard<std::mutex> lock(mutex);
    return timer->has_expired();
}

void Watchdog::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto next = timer->next_check();
        if (next == WatchdogTimer::Clock::time_point::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, next);
        }
        if (stopping || !timer->expire(WatchdogTimer::Clock::now())) continue;
        lock.unlock();
        on_expiry();  // outside the lock: it may take a while, and feeds must not wait on it
        // A feed during the callback is not lost, as the next round reads the deadline afresh.
        lock.lock();
    }
}

}  // namespace tiltor_driver::safety

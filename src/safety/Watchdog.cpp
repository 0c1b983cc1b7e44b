#include "safety/Watchdog.h"

namespace tiltor_driver::safety {

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<void()> on_expiry)
    : timeout(timeout),
      on_expiry(std::move(on_expiry)),
      last_feed(std::chrono::steady_clock::now()),
      worker([this] { run(); }) {}

Watchdog::~Watchdog() { stop(); }

void Watchdog::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    std::lock_guard<std::mutex> lock(join_mutex);
    if (worker.joinable()) worker.join();
}

void Watchdog::feed() {
    std::lock_guard<std::mutex> lock(mutex);
    last_feed = std::chrono::steady_clock::now();
    if (expired) {
        expired = false;
        wake.notify_all();
    }
}

bool Watchdog::has_expired() const {
    std::lock_guard<std::mutex> lock(mutex);
    return expired;
}

void Watchdog::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (expired) {
            wake.wait(lock, [this] { return stopping || !expired; });
            continue;
        }
        const auto deadline = last_feed + timeout;
        if (std::chrono::steady_clock::now() < deadline) {
            wake.wait_until(lock, deadline, [this] { return stopping; });
            continue;
        }
        expired = true;
        lock.unlock();
        on_expiry();  // outside the lock: it may take a while, and feeds must not wait on it
        lock.lock();
    }
}

}  // namespace tiltor_driver::safety

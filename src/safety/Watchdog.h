#pragma once
// Owns the watchdog thread, from construction to destruction: when nothing feeds it for the
// timeout, it calls `on_expiry` once (on its own thread) and stays expired until the next
// feed() re-arms it. The destructor stops and joins the thread without calling anything.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tiltor_driver::safety {

class WatchdogTimer;

class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::function<void()> on_expiry);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    /// A sign of life: restarts the timeout and re-arms an expired watchdog. Thread-safe.
    void feed();
    /// Stops and joins the thread: nothing is called from now on, feeds or not. Thread-safe;
    /// later calls do nothing. Not from within on_expiry.
    void stop();
    /// Whether the timeout has passed since the last feed. Thread-safe.
    bool has_expired() const;
    std::chrono::milliseconds get_timeout() const { return timeout; }

private:
    void run();

    const std::chrono::milliseconds timeout;
    const std::function<void()> on_expiry;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<WatchdogTimer> timer;  // guarded by the mutex
    bool stopping = false;
    std::mutex join_mutex;  // one joiner at a time
    std::thread worker;     // last: started once everything above is set
};

}  // namespace tiltor_driver::safety

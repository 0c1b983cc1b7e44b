#pragma once
// A condition variable on a PriorityMutex's own terms: a pthread condition waited on with the
// mutex itself, so a waiter or a notifier takes no other lock. libstdc++'s
// std::condition_variable_any takes a plain internal mutex in wait and notify: an ordinary
// thread preempted while it holds that one would hold up a real-time thread past the priority
// inheritance. Timed waits are on the steady clock (CLOCK_MONOTONIC). Thread-safe.

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "utility/PriorityMutex.h"

namespace tiltor_driver::utility {

class PriorityCondition {
public:
    using Clock = std::chrono::steady_clock;

    PriorityCondition() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        const int error = pthread_cond_init(&handle, &attributes);
        pthread_condattr_destroy(&attributes);
        if (error != 0) throw std::system_error(error, std::generic_category(), "condition");
    }
    ~PriorityCondition() { pthread_cond_destroy(&handle); }
    PriorityCondition(const PriorityCondition&) = delete;
    PriorityCondition& operator=(const PriorityCondition&) = delete;

    void notify_one() { pthread_cond_signal(&handle); }
    void notify_all() { pthread_cond_broadcast(&handle); }

    /// The lock must hold its mutex; it holds it again when this returns.
    void wait(std::unique_lock<PriorityMutex>& lock) {
        pthread_cond_wait(&handle, lock.mutex()->native_handle());
    }
    template <typename Predicate>
    void wait(std::unique_lock<PriorityMutex>& lock, Predicate ready) {
        while (!ready()) wait(lock);
    }
    /// Returns whether it was woken before `until` (time_point::max(): never times out).
    bool wait_until(std::unique_lock<PriorityMutex>& lock, Clock::time_point until) {
        if (until == Clock::time_point::max()) {
            wait(lock);
            return true;
        }
        const auto since_epoch =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
        if (since_epoch.count() <= 0) return false;
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(since_epoch.count() / 1000000000);
        deadline.tv_nsec = static_cast<long>(since_epoch.count() % 1000000000);
        return pthread_cond_timedwait(&handle, lock.mutex()->native_handle(), &deadline) == 0;
    }
    /// Returns ready() as it is at the end: false when `until` passed first.
    template <typename Predicate>
    bool wait_until(std::unique_lock<PriorityMutex>& lock, Clock::time_point until,
                    Predicate ready) {
        while (!ready()) {
            if (!wait_until(lock, until) && Clock::now() >= until) return ready();
        }
        return true;
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::unique_lock<PriorityMutex>& lock, std::chrono::duration<Rep, Period> time,
                  Predicate ready) {
        return wait_until(lock, Clock::now() + time, ready);
    }

private:
    pthread_cond_t handle;
};

}  // namespace tiltor_driver::utility

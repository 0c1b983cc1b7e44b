#pragma once
// Unbounded blocking max-priority queue; equal elements leave in the order they were pushed.
// Handed from producer threads to a consumer, which close() wakes for good. No thread may be
// inside pop() when the queue is destroyed.

#include <boost/heap/priority_queue.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "utility/PriorityCondition.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::utility {

template <typename T>
class BlockingQueue {
public:
    /// Stores a copy; never blocks except for the queue's lock. Thread-safe.
    void push(const T& value) {
        {
            std::lock_guard<PriorityMutex> lock(d_mutex);
            p_queue.push(value);
        }
        d_condition.notify_one();
    }

    /// Removes and returns the largest element; blocks while the queue is empty. None once
    /// closed. Thread-safe.
    std::optional<T> pop() {
        std::unique_lock<PriorityMutex> lock(d_mutex);
        d_condition.wait(lock, [this] { return closed || !p_queue.empty(); });
        return take();
    }

    /// Like pop(), but waits at most `timeout`; none when nothing came.
    std::optional<T> pop_for(std::chrono::milliseconds timeout) {
        std::unique_lock<PriorityMutex> lock(d_mutex);
        d_condition.wait_for(lock, timeout, [this] { return closed || !p_queue.empty(); });
        return take();
    }

    /// Wakes every pop() waiting; from now on each returns none at once (what is queued stays
    /// there). Thread-safe.
    void close() {
        {
            std::lock_guard<PriorityMutex> lock(d_mutex);
            closed = true;
        }
        d_condition.notify_all();
    }

private:
    // The caller holds the lock.
    std::optional<T> take() {
        if (closed || p_queue.empty()) return std::nullopt;
        std::optional<T> top(p_queue.top());
        p_queue.pop();
        return top;
    }

    // The scanner pushes: its lock must not keep it waiting on a preempted consumer.
    PriorityMutex d_mutex;
    PriorityCondition d_condition;
    boost::heap::priority_queue<T, boost::heap::stable<true>> p_queue;
    bool closed = false;
};

}  // namespace tiltor_driver::utility

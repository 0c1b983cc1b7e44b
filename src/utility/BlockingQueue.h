#pragma once
// Unbounded blocking max-priority queue; equal elements leave in the order they were pushed.
// No thread may be inside pop() when the queue is destroyed.

#include <boost/heap/priority_queue.hpp>
#include <condition_variable>
#include <mutex>

#include "utility/IBlockingQueue.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::utility {

template <typename T>
class BlockingQueue : public IBlockingQueue<T> {
public:
    void push(const T& value) override {
        {
            std::lock_guard<PriorityMutex> lock(d_mutex);
            p_queue.push(value);
        }
        d_condition.notify_one();
    }

    T pop() override {
        std::unique_lock<PriorityMutex> lock(d_mutex);
        d_condition.wait(lock, [this] { return !p_queue.empty(); });
        T top = p_queue.top();
        p_queue.pop();
        return top;
    }

    std::optional<T> pop_for(std::chrono::milliseconds timeout) override {
        std::unique_lock<PriorityMutex> lock(d_mutex);
        if (!d_condition.wait_for(lock, timeout, [this] { return !p_queue.empty(); })) {
            return std::nullopt;
        }
        std::optional<T> top(p_queue.top());
        p_queue.pop();
        return top;
    }

private:
    // The scanner pushes: its lock must not keep it waiting on a preempted consumer.
    PriorityMutex d_mutex;
    std::condition_variable_any d_condition;
    boost::heap::priority_queue<T, boost::heap::stable<true>> p_queue;
};

}  // namespace tiltor_driver::utility

#pragma once

#include <chrono>
#include <optional>

namespace tiltor_driver::utility {

/// A queue that hands elements from producer threads to a consumer, largest first.
template <typename T>
class IBlockingQueue {
public:
    virtual ~IBlockingQueue() = default;
    /// Stores a copy; never blocks except for the queue's lock. Thread-safe.
    virtual void push(const T& value) = 0;
    /// Removes and returns the largest element; blocks while the queue is empty. Thread-safe.
    virtual T pop() = 0;
    /// Like pop(), but waits at most `timeout`; none when nothing came.
    virtual std::optional<T> pop_for(std::chrono::milliseconds timeout) = 0;
};

}  // namespace tiltor_driver::utility

#pragma once

#include <functional>
#include <future>
#include <mutex>

namespace tiltor_driver::output::items::detail {

/// The running task of one item (a sound play). Starting a task while one runs waits until it
/// has ended and then runs the new one, on a thread of its own, so two tasks of one item never
/// overlap. At most one start waits so: further starts while it waits merge into it (their task
/// is dropped) and return when it begins. A flood of starts thus holds no more than one waiting
/// caller's worth of work, and every caller returns within one task's length.
/// Destruction waits for the last task.
class TaskChain {
public:
    void start(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex);
        if (waiting) {
            const auto merged = begun;
            lock.unlock();
            merged.wait();
            return;
        }
        if (!is_under_way()) {
            latest = std::async(std::launch::async, std::move(task));
            return;
        }
        waiting = true;
        std::promise<void> beginning;
        begun = beginning.get_future().share();
        auto previous = std::move(latest);
        lock.unlock();
        previous.wait();
        lock.lock();
        latest = std::async(std::launch::async, std::move(task));
        waiting = false;
        beginning.set_value();
    }

    /// Whether a task is under way or waiting to follow one.
    bool is_running() const {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting || is_under_way();
    }

private:
    bool is_under_way() const {
        return latest.valid() &&
               latest.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    mutable std::mutex mutex;
    std::future<void> latest;
    bool waiting = false;
    std::shared_future<void> begun;  // of the waiting start's task
};

}  // namespace tiltor_driver::output::items::detail

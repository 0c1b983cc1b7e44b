#pragma once

#include <functional>
#include <future>
#include <mutex>

namespace tiltor_driver::output::items::detail {

/// The running task of one item (a sound play). Starting a task waits until the item's previous
/// task has ended and then runs the new one on a thread of its own, so two tasks of one item
/// never overlap. Concurrent starters take their turns. Destruction waits for the last task.
class TaskChain {
public:
    void start(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex);
        if (latest.valid()) latest.wait();
        latest = std::async(std::launch::async, std::move(task));
    }

    /// Whether a task is under way.
    bool is_running() const {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        // A starter holding the lock is waiting for a task or about to run one.
        if (!lock.owns_lock()) return true;
        return latest.valid() &&
               latest.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

private:
    mutable std::mutex mutex;
    std::future<void> latest;
};

}  // namespace tiltor_driver::output::items::detail

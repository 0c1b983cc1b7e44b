#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace tiltor_driver::output::items::detail {

/// The running task of one item (a solenoid pulse, a sound play). Starting a task runs it on a
/// thread of its own at once and then waits until the item's previous task has ended. Two
/// threads starting at once are serialised on the replacement, each waiting for the task
/// before its own. Destruction waits for the last task.
class TaskChain {
public:
    void start(std::function<void()> task) {
        std::future<void> previous;
        {
            std::lock_guard<std::mutex> lock(mutex);
            previous = std::exchange(latest, std::async(std::launch::async, std::move(task)));
        }
        if (previous.valid()) previous.wait();
    }

private:
    std::mutex mutex;
    std::future<void> latest;
};

}  // namespace tiltor_driver::output::items::detail

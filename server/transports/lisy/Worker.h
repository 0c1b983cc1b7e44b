#pragma once
// A thread of its own that carries out tasks one at a time, in the order they were handed in:
// what must not run on the network loop (a machine command may wait for the bus). Starts its
// thread in the constructor; the destructor carries out what is still queued, then joins.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tiltor/utility/Threads.h"

namespace tiltor_driver::server::lisy {

class Worker final {
public:
    /// The thread is named as the plan names `plan`, at ordinary scheduling.
    explicit Worker(const utility::ThreadPlan& plan);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    /// Queues `task` and returns at once. Thread-safe. A task's exception is its own: it must
    /// not throw.
    void post(std::function<void()> task);

private:
    void run();

    const utility::ThreadPlan plan;
    std::mutex mutex;  // guards the three below
    std::condition_variable waiting;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;  // last: starts once the rest is set up
};

}  // namespace tiltor_driver::server::lisy

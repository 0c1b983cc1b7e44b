/*
 * One thread carries out posted tasks in the order they were queued, with a mutex guarding the
 * queue and the stop flag.
 */
#include "transports/lisy/Worker.h"

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::server::lisy {

// run() may start before the constructor returns, so the members it uses must be declared ahead of
// `thread`.
Worker::Worker(const utility::ThreadPlan& plan) : plan(plan), thread([this] { run(); }) {}

// Tasks still queued run before join() returns, so whatever they refer to must outlive the worker.
Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    waiting.notify_one();
    thread.join();
}

void Worker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
    }
    waiting.notify_one();
}

void Worker::run() {
    utility::name_this_thread(this->plan);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) return;  // stopping, and nothing left to do
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Run with the mutex released, so a slow task never blocks post() and a task may itself
        // post.
        task();
    }
}

}  // namespace tiltor_driver::server::lisy

/*
 * Carries out posted output actions on a thread of its own, woken by a semaphore. Two counters let
 * callers wait: post() raises one as it queues, the thread raises the other after each action, and
 * drain() blocks until the second reaches the value it read from the first.
 */
#include "rules/detail/RuleOutputWorker.h"

#include <cerrno>

#include "tiltor/utility/Log.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::rules::detail {

RuleOutputWorker::RuleOutputWorker(int priority, utility::Log& log) : log(log) {
    sem_init(&wake, 0, 0);
    thread = std::thread([this, priority] { run(priority); });
}

RuleOutputWorker::~RuleOutputWorker() {
    // Set before the semaphore is posted, or the thread could wake, see no stop and sleep again
    // while join() waits.
    stopping = true;
    sem_post(&wake);
    thread.join();
    sem_destroy(&wake);
}

void RuleOutputWorker::post(const RuleAction& action) {
    if (!queue.push(action)) {
        // Not counted as posted, since the thread never counts it as done and drain() would wait
        // forever.
        action.carry_out();
        return;
    }
    posted.fetch_add(1, std::memory_order_release);
    sem_post(&wake);
}

void RuleOutputWorker::drain() {
    const uint64_t wanted = posted.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(done_mutex);
    done_changed.wait(lock, [&] { return done >= wanted || stopping; });
}

void RuleOutputWorker::run(int priority) {
    utility::name_this_thread(utility::threads::RULE_OUTPUTS);
    const std::string refused = utility::make_realtime(priority);
    if (!refused.empty()) {
        TILTOR_LOG(log, warning) << "Rules: the thread that switches outputs on the I2C bus: "
                                 << refused << "; it runs with ordinary scheduling";
    }
    while (true) {
        while (sem_wait(&wake) != 0 && errno == EINTR) {
        }
        if (stopping) break;
        RuleAction action;
        while (queue.pop(action)) {
            try {
                action.carry_out();
            } catch (const std::exception& error) {  // nothing may end the thread
                TILTOR_LOG(log, error) << "Rules: an output failed: " << error.what();
            }
            action = RuleAction();  // the items are not kept alive by a spent action
            std::lock_guard<std::mutex> lock(done_mutex);
            // A failed action counts too, so an output error cannot leave drain() blocked.
            ++done;
            done_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(done_mutex);
    done_changed.notify_all();
}

}  // namespace tiltor_driver::rules::detail

#pragma once
// Owns the thread that switches the rules' outputs on the I2C bus, from construction to
// destruction: the scanning thread posts an action and goes on with its pass, never waiting for
// a transfer or for a lock held across one. Actions are carried out in the order posted. The
// destructor drops what has not begun and joins.

#include <semaphore.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "rules/detail/RuleAction.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::rules::detail {

class RuleOutputWorker {
public:
    /// The thread runs at SCHED_FIFO `priority` when that is above 0 and granted.
    /// Reports to `log`, which must outlive it.
    RuleOutputWorker(int priority, utility::Log& log);
    ~RuleOutputWorker();
    RuleOutputWorker(const RuleOutputWorker&) = delete;
    RuleOutputWorker& operator=(const RuleOutputWorker&) = delete;

    /// Queues the action and returns at once (no lock, no allocation). One poster at a time:
    /// callers serialise their posts (the rule engine's lock). Should the queue ever be full,
    /// the action is carried out on the caller's thread rather than lost.
    void post(const RuleAction& action);
    /// Blocks until every action posted before the call has been carried out. Not for the
    /// scanning thread.
    void drain();

private:
    static constexpr size_t CAPACITY = 1024;

    void run(int priority);

    utility::Log& log;
    boost::lockfree::spsc_queue<RuleAction> queue{CAPACITY};
    sem_t wake;                       // one post per queued action, and one to stop
    std::atomic<uint64_t> posted{0};  // by the poster
    std::mutex done_mutex;
    std::condition_variable done_changed;
    uint64_t done = 0;  // guarded by done_mutex
    std::atomic<bool> stopping{false};
    std::thread thread;  // last: started once everything above is set
};

}  // namespace tiltor_driver::rules::detail

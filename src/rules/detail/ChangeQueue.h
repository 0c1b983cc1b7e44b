#pragma once
// Hands accepted switch changes from the scanning thread to the rule thread without a lock:
// pushing never blocks (a full queue drops the change and counts it), and the rule thread
// sleeps on a semaphore until a change arrives.

#include <semaphore.h>

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>

#include "input/SwitchObserver.h"

namespace tiltor_driver::rules::detail {

struct Change {
    uint8_t address;
    bool closed;
};

class ChangeQueue : public input::SwitchObserver {
public:
    ChangeQueue();
    ~ChangeQueue() override;
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    /// Scanning thread only: queues the change and wakes the rule thread.
    void switch_changed(const input::Event& change) override;
    /// Rule thread only: blocks until a change or a wake() arrives; false on a wake().
    bool wait(Change& change);
    /// Wakes the waiting rule thread once, without a change. Thread-safe.
    void wake();
    /// Changes dropped so far because the queue was full.
    uint64_t dropped() const { return lost.load(); }

private:
    static constexpr size_t CAPACITY = 1024;

    boost::lockfree::spsc_queue<Change, boost::lockfree::capacity<CAPACITY>> changes;
    sem_t available;
    std::atomic<uint64_t> lost{0};
};

}  // namespace tiltor_driver::rules::detail

#pragma once
// The one real-time pulse timer of the machine's coils: its thread ("tiltor-pulse") sleeps until
// the earliest time a coil's pulse or rest ends and calls that coil back, from construction to
// destruction. Each coil holds a slot, given a time whenever its schedule changes: no thread per
// coil, no allocation once the slots are made. The destructor joins the thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tiltor/utility/Log.h"
#include "utility/PriorityCondition.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::safety {

class PulseTimer {
public:
    using Clock = std::chrono::steady_clock;

    /// The thread runs at SCHED_FIFO `priority` when that is above 0 and granted. Its lines go
    /// to `log` (none: standard error, as journal lines).
    explicit PulseTimer(int priority = 0, std::shared_ptr<utility::Log> log = nullptr);
    ~PulseTimer();
    PulseTimer(const PulseTimer&) = delete;
    PulseTimer& operator=(const PulseTimer&) = delete;

    /// A new slot: `due` is called on the timer's thread once the slot's time has come (its time
    /// is cleared first). Thread-safe.
    int add(std::function<void()> due);
    /// The slot's next time; Clock::time_point::max(): none. Returns at once, no allocation.
    /// Thread-safe, and may be called from inside a `due`.
    void at(int slot, Clock::time_point when);
    /// Frees the slot; returns once its `due` is not running. Not from inside that `due`.
    void remove(int slot);
    /// The timer's rounds: at least one every 5 ms while its thread lives. Thread-safe.
    uint64_t turns() const { return rounds.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::function<void()> due;
        Clock::time_point when = Clock::time_point::max();
        bool used = false;
    };

    void run(int priority);

    const std::shared_ptr<utility::Log> log;
    utility::PriorityMutex mutex;  // guards everything below
    utility::PriorityCondition changed;
    std::vector<Slot> slots;
    int running = -1;  // the slot whose `due` runs now
    std::atomic<uint64_t> rounds{0};
    bool stopping = false;
    std::thread thread;  // last: started once everything above is set
};

}  // namespace tiltor_driver::safety

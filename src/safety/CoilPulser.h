#pragma once
// One coil's pulses, timed by the machine's pulse timer (a slot of it, from construction to
// destruction). A pulse always lasts its full length, and between the end of one pulse and the
// start of the next the coil rests for at least the recycle time. A request that arrives while
// a pulse runs or rests is carried out afterwards; while one request already waits, further
// ones merge into it. The destructor ends a running pulse at once (coil off), drops a waiting
// one, and frees its slot.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "safety/PulseSchedule.h"
#include "safety/PulseTimer.h"
#include "utility/PriorityCondition.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::safety {

class CoilPulser {
public:
    /// `drive(true)` energises the coil, `drive(false)` releases it: on the requesting thread
    /// for an idle coil, else on the timer's thread.
    CoilPulser(std::shared_ptr<PulseTimer> timer, std::function<void(bool)> drive,
               std::chrono::milliseconds pulse, std::chrono::milliseconds recycle);
    ~CoilPulser();
    CoilPulser(const CoilPulser&) = delete;
    CoilPulser& operator=(const CoilPulser&) = delete;

    /// Asks for a pulse and returns at once; an idle coil is energised before it returns.
    /// Thread-safe; never waits for a pulse.
    void request();
    /// The same for a pulse of `length`, cut to the coil's pulse when longer. Requests merged
    /// into one waiting pulse give it the longest length asked for.
    void request(std::chrono::milliseconds length);
    /// The rest after each pulse from now on: `rest`, but never less than the recycle time.
    void set_minimum_rest(std::chrono::milliseconds rest);
    /// Asks for a pulse and blocks until the pulse it was granted (its own, or the waiting one
    /// it merged into) has started, or until release(). Thread-safe.
    void request_and_wait();
    /// Ends a running pulse before it returns (coil off) and drops a waiting request; the rest
    /// after it is still kept. Later requests are served as usual. Thread-safe.
    void release();
    /// Whether a pulse runs or the coil rests after one (a waiting request implies that).
    bool is_busy() const;

private:
    /// The timer's call: carries out what is due.
    void on_time();
    /// Number of the pulse that a request made now is granted; the caller holds the mutex.
    uint64_t enqueue(std::chrono::milliseconds length);
    /// Carries out what the schedule decided; the caller holds the mutex.
    void apply(PulseSchedule::Drive what);

    const std::shared_ptr<PulseTimer> timer;
    const std::function<void(bool)> drive;
    const std::chrono::milliseconds pulse;

    // The scanner requests pulses (switch rules): priority inheritance keeps it from waiting on
    // a preempted holder.
    mutable utility::PriorityMutex mutex;
    utility::PriorityCondition started;  // request_and_wait() waits here
    PulseSchedule schedule;              // guarded by the mutex
    uint64_t releases = 0;
    const int slot;  // last: the timer calls once everything above is set
};

}  // namespace tiltor_driver::safety

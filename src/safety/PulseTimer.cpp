/*
 * Serves the slots from one thread, which picks the earliest time under the lock, sleeps until
 * then and runs that callback with the lock released. Callers change slots under the same mutex,
 * and one condition carries news both ways: a new time or the end to the thread, a finished
 * callback to remove(). Callbacks run one after another, so a slow one delays the rest.
 */
#include "safety/PulseTimer.h"

#include "tiltor/utility/JournalLog.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::safety {
namespace {

constexpr auto NEVER = PulseTimer::Clock::time_point::max();

}  // namespace

PulseTimer::PulseTimer(int priority, std::shared_ptr<utility::Log> log)
    : log(utility::given_or_standard_error(std::move(log))),
      thread([this, priority] { run(priority); }) {}

PulseTimer::~PulseTimer() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

// The index is the caller's handle, and a freed one is handed out again, so it must not be used
// after remove(). No wake-up is needed, as the new slot has no time yet.
int PulseTimer::add(std::function<void()> due) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].used) {
            slots[i] = Slot{std::move(due), NEVER, true};
            return static_cast<int>(i);
        }
    }
    slots.push_back(Slot{std::move(due), NEVER, true});
    return static_cast<int>(slots.size()) - 1;
}

void PulseTimer::at(int slot, Clock::time_point when) {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        slots[slot].when = when;
    }
    // The thread may be sleeping towards a later time and must look again.
    changed.notify_all();
}

void PulseTimer::remove(int slot) {
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    // The lock is held from the end of this wait through the clearing, so the callback cannot
    // start in between.
    changed.wait(lock, [&] { return running != slot; });
    slots[slot] = Slot{};
}

void PulseTimer::run(int priority) {
    utility::name_this_thread(utility::threads::PULSE_TIMER);
    const std::string refused = utility::make_realtime(priority);
    if (!refused.empty()) {
        TILTOR_LOG(*log, warning) << "The pulse timer: " + refused +
                                         "; it runs with ordinary scheduling";
    }
    std::unique_lock<utility::PriorityMutex> lock(mutex);
    while (!stopping) {
        rounds.fetch_add(1, std::memory_order_relaxed);
        auto earliest = NEVER;
        int due = -1;
        for (size_t i = 0; i < slots.size(); ++i) {
            // A slot at NEVER fails this strict comparison; of equal times the lowest index goes
            // first.
            if (slots[i].used && slots[i].when < earliest) {
                earliest = slots[i].when;
                due = static_cast<int>(i);
            }
        }
        // At least every 5 ms, idle or not: the heartbeat counts the rounds (a stall is 15 ms).
        const auto now = Clock::now();
        if (due < 0 || now < earliest) {
            // With the earliest time 12 ms away, it wakes at about 5, 10 and 12 ms, scanning
            // afresh each time.
            changed.wait_until(lock, std::min(earliest, now + std::chrono::milliseconds(5)));
            continue;
        }
        // Cleared before the call, so a time the callback sets through at() survives.
        slots[due].when = NEVER;
        running = due;
        const std::function<void()> call = slots[due].due;  // a slot added may move the vector
        lock.unlock();
        try {
            call();
        } catch (const std::exception& error) {  // nothing may end the thread
            TILTOR_LOG(*log, error) << std::string("The pulse timer: ") + error.what();
        }
        lock.lock();
        running = -1;
        changed.notify_all();
    }
}

}  // namespace tiltor_driver::safety

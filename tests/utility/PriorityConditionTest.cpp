// The condition waited on with the priority-inheritance mutex itself: what a waiter relies on.
#include <gtest/gtest.h>

#include <thread>

#include "utility/PriorityCondition.h"

using tiltor_driver::utility::PriorityCondition;
using tiltor_driver::utility::PriorityMutex;
using namespace std::chrono_literals;

namespace {

struct Shared {
    PriorityMutex mutex;
    PriorityCondition changed;
    bool ready = false;
};

}  // namespace

// A waiter wakes for a change made under the mutex, however it waits; a wait with nothing to
// wake it ends at its deadline, not before, and says so.
TEST(PriorityCondition, WakesForAChangeAndTimesOutWithout) {
    struct Case {
        const char* name;
        bool changed;
    };
    for (const Case& c : {Case{"changed", true}, Case{"left alone", false}}) {
        SCOPED_TRACE(c.name);
        Shared shared;
        std::thread changer([&] {
            if (!c.changed) return;
            std::lock_guard<PriorityMutex> lock(shared.mutex);
            shared.ready = true;
            shared.changed.notify_all();
        });
        std::unique_lock<PriorityMutex> lock(shared.mutex);
        const auto asked = PriorityCondition::Clock::now();
        const auto limit = c.changed ? 60s : 50ms;
        const bool woken = shared.changed.wait_for(lock, limit, [&] { return shared.ready; });
        EXPECT_EQ(woken, c.changed);
        if (!c.changed) {
            EXPECT_GE(PriorityCondition::Clock::now() - asked, limit);
        }
        lock.unlock();
        changer.join();
    }
}

// No deadline at all waits for the change.
TEST(PriorityCondition, WaitsWithoutADeadline) {
    Shared shared;
    std::thread changer([&] {
        std::lock_guard<PriorityMutex> lock(shared.mutex);
        shared.ready = true;
        shared.changed.notify_one();
    });
    std::unique_lock<PriorityMutex> lock(shared.mutex);
    while (!shared.ready)
        shared.changed.wait_until(lock, PriorityCondition::Clock::time_point::max());
    lock.unlock();
    changer.join();
    EXPECT_TRUE(shared.ready);
}

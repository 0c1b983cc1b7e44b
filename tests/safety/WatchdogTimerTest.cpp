// The watchdog's expiry as a timeline: feeds and checks at given milliseconds, on the test's
// clock.
#include <gtest/gtest.h>

#include <vector>

#include "safety/WatchdogTimer.h"

using tiltor_driver::safety::WatchdogTimer;

TEST(WatchdogTimer, ExpiresOnceAtTheTimeoutSinceTheLastFeed) {
    struct Step {
        char what;   // 'f' feed, 'c' check
        int at;      // ms
        bool fires;  // for a check: whether it expires the timer now
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Times count from the timer's start, with a timeout of 100 ms: a feed at 50 moves the
    // deadline to 150, so the check at 149 stays false and the one at 150, exactly on it, fires.
    const std::vector<Case> cases = {
        {"no feed: at the timeout, once",
         {{'c', 99, false}, {'c', 100, true}, {'c', 150, false}, {'c', 1000, false}}},
        {"a feed starts the timeout again",
         {{'f', 50, false}, {'c', 100, false}, {'c', 149, false}, {'c', 150, true}}},
        {"a feed re-arms an expired timer",
         {{'c', 100, true}, {'f', 200, false}, {'c', 299, false}, {'c', 300, true}}},
        {"a late check still fires", {{'c', 5000, true}, {'c', 5001, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Steps are offsets from this made-up instant, so a check at 5000 ms needs no real
        // waiting.
        const auto zero = WatchdogTimer::Clock::time_point(std::chrono::hours(1));
        WatchdogTimer timer(std::chrono::milliseconds(100), zero);
        for (const auto& step : c.steps) {
            const auto at = zero + std::chrono::milliseconds(step.at);
            SCOPED_TRACE(step.at);
            if (step.what == 'f') {
                timer.feed(at);
                // A feed clears an earlier expiry and grants a whole timeout from its own time:
                // fed at 200, the timer is next due at 300.
                EXPECT_FALSE(timer.has_expired());
                EXPECT_EQ(timer.next_check(), at + std::chrono::milliseconds(100));
            } else {
                // True only for the check that expires the timer; later checks give false until a
                // feed.
                EXPECT_EQ(timer.expire(at), step.fires);
                if (step.fires) {
                    // Once expired, nothing is due until a feed, which max() expresses.
                    EXPECT_EQ(timer.next_check(), WatchdogTimer::Clock::time_point::max());
                }
            }
        }
    }
}

// A coil's pulses as timelines: requests and releases at given milliseconds in, the coil's
// level at given milliseconds out. The pulse thread calls advance() at each next_change();
// here the test does, on its own clock.
#include <gtest/gtest.h>

#include <vector>

#include "safety/PulseSchedule.h"

using std::chrono::milliseconds;
using tiltor_driver::safety::PulseSchedule;

namespace {

struct Step {
    enum Kind { request, release, rest } kind;
    int at;      // ms
    int length;  // request: the length asked for; rest: the minimum rest
};
using Timeline = std::vector<std::pair<int, int>>;  // (ms, level)

// Runs the steps; the pulse thread wakes `late` ms after each change is due.
Timeline run(int pulse, int recycle, const std::vector<Step>& steps, int late = 0) {
    const auto zero = PulseSchedule::Clock::time_point(std::chrono::hours(1));
    auto ms = [&](PulseSchedule::Clock::time_point t) {
        return static_cast<int>(std::chrono::duration_cast<milliseconds>(t - zero).count());
    };
    PulseSchedule schedule{milliseconds(pulse), milliseconds(recycle)};
    Timeline levels;
    auto note = [&](PulseSchedule::Drive what, PulseSchedule::Clock::time_point t) {
        if (what != PulseSchedule::Drive::none)
            levels.emplace_back(ms(t), what == PulseSchedule::Drive::energise ? 1 : 0);
    };
    auto advance_until = [&](PulseSchedule::Clock::time_point end) {
        while (schedule.next_change() != PulseSchedule::Clock::time_point::max() &&
               schedule.next_change() + milliseconds(late) <= end) {
            const auto wake = schedule.next_change() + milliseconds(late);
            for (auto what = schedule.advance(wake); what != PulseSchedule::Drive::none;
                 what = schedule.advance(wake)) {
                note(what, wake);
            }
        }
    };
    for (const auto& step : steps) {
        const auto at = zero + milliseconds(step.at);
        advance_until(at);
        if (step.kind == Step::request) note(schedule.request(at, milliseconds(step.length)), at);
        if (step.kind == Step::release) note(schedule.release(at), at);
        if (step.kind == Step::rest) schedule.set_minimum_rest(milliseconds(step.length));
    }
    advance_until(PulseSchedule::Clock::time_point::max() - std::chrono::hours(1));
    EXPECT_FALSE(schedule.busy());
    return levels;
}

}  // namespace

TEST(PulseSchedule, RequestTimelinesGiveTheseCoilTimelines) {
    struct Case {
        const char* name;
        int pulse, recycle;
        std::vector<Step> steps;
        Timeline levels;
    };
    const Step::Kind REQ = Step::request, REL = Step::release, REST = Step::rest;
    const std::vector<Case> cases = {
        {"one pulse, whole", 30, 60, {{REQ, 0, 30}}, {{0, 1}, {30, 0}}},
        {"a longer pulse is cut to the coil's", 30, 60, {{REQ, 0, 500}}, {{0, 1}, {30, 0}}},
        {"a shorter pulse when asked", 30, 60, {{REQ, 0, 12}}, {{0, 1}, {12, 0}}},
        {"during the pulse: served after the rest",
         30,
         60,
         {{REQ, 0, 30}, {REQ, 10, 30}},
         {{0, 1}, {30, 0}, {90, 1}, {120, 0}}},
        {"during the rest: served at its end",
         30,
         60,
         {{REQ, 0, 30}, {REQ, 50, 30}},
         {{0, 1}, {30, 0}, {90, 1}, {120, 0}}},
        {"waiting requests merge, the longest length wins",
         30,
         60,
         {{REQ, 0, 30}, {REQ, 5, 10}, {REQ, 10, 25}, {REQ, 20, 5}},
         {{0, 1}, {30, 0}, {90, 1}, {115, 0}}},
        {"a release ends the pulse, drops the waiting one, and the rest follows it",
         30,
         60,
         {{REQ, 0, 30}, {REQ, 5, 30}, {REL, 10, 0}, {REQ, 20, 30}},
         {{0, 1}, {10, 0}, {70, 1}, {100, 0}}},
        {"a release of an idle coil drives nothing", 30, 60, {{REL, 5, 0}}, {}},
        {"no recycle time: back to back",
         20,
         0,
         {{REQ, 0, 20}, {REQ, 5, 20}},
         {{0, 1}, {20, 0}, {20, 1}, {40, 0}}},
        {"a minimum rest longer than the recycle time",
         20,
         10,
         {{REST, 0, 50}, {REQ, 0, 20}, {REQ, 1, 20}},
         {{0, 1}, {20, 0}, {70, 1}, {90, 0}}},
        {"a minimum rest never shortens the recycle time",
         20,
         40,
         {{REST, 0, 5}, {REQ, 0, 20}, {REQ, 1, 20}},
         {{0, 1}, {20, 0}, {60, 1}, {80, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.pulse, c.recycle, c.steps), c.levels);
    }
}

// A pulse thread that wakes late lengthens the pulse it ends, never the coil's rest's start:
// the rest counts from when the coil really went off.
TEST(PulseSchedule, ALateWakeKeepsTheWholeRest) {
    EXPECT_EQ(run(30, 60, {{Step::request, 0, 30}, {Step::request, 1, 30}}, 5),
              (Timeline{{0, 1}, {35, 0}, {100, 1}, {135, 0}}));
}

// The pin write takes time (an expander's is an I2C transfer): the pulse and the rest count from
// when it was done, never from when it was decided.
TEST(PulseSchedule, PulseAndRestCountFromWhenThePinWasWritten) {
    PulseSchedule schedule{milliseconds(25), milliseconds(50)};
    const auto t = PulseSchedule::Clock::time_point(std::chrono::hours(1));
    ASSERT_EQ(schedule.request(t, milliseconds(25)), PulseSchedule::Drive::energise);
    schedule.driven(t + milliseconds(1));
    EXPECT_EQ(schedule.next_change(), t + milliseconds(26));
    EXPECT_EQ(schedule.advance(t + milliseconds(25)), PulseSchedule::Drive::none);
    ASSERT_EQ(schedule.advance(t + milliseconds(26)), PulseSchedule::Drive::release);
    schedule.driven(t + milliseconds(27));
    EXPECT_EQ(schedule.next_change(), t + milliseconds(77));
}

TEST(PulseSchedule, PulsesAreCountedAndBusyCoversTheRest) {
    PulseSchedule schedule{milliseconds(30), milliseconds(60)};
    const auto t = PulseSchedule::Clock::time_point(std::chrono::hours(1));
    EXPECT_EQ(schedule.next_change(), PulseSchedule::Clock::time_point::max());
    schedule.request(t, milliseconds(30));
    EXPECT_EQ(schedule.pulses_started(), 1u);
    EXPECT_EQ(schedule.next_change(), t + milliseconds(30));
    schedule.request(t + milliseconds(1), milliseconds(30));
    EXPECT_TRUE(schedule.waiting());
    EXPECT_EQ(schedule.advance(t + milliseconds(30)), PulseSchedule::Drive::release);
    EXPECT_TRUE(schedule.busy());  // resting
    EXPECT_EQ(schedule.advance(t + milliseconds(89)), PulseSchedule::Drive::none);
    EXPECT_EQ(schedule.advance(t + milliseconds(90)), PulseSchedule::Drive::energise);
    EXPECT_EQ(schedule.pulses_started(), 2u);
    EXPECT_FALSE(schedule.waiting());
}

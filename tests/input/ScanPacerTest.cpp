// The scanner's timetable, on times given by the test: passes on absolute deadlines, late
// passes counted, never a burst to catch up, always a sleep between passes.
#include <gtest/gtest.h>

#include "input/detail/ScanPacer.h"

using std::chrono::microseconds;
using tiltor_driver::input::detail::ScanPacer;

namespace {

// All times are microseconds counted from the pacer's start. Where the pacer lets a pass go on
// time, the next row's start equals this row's next_start_us; a larger start plays a thread woken
// late.
struct Pass {
    int starts_us;      // when the pass starts
    int ends_us;        // when it ends
    int next_start_us;  // when the pacer lets the next one start
};

// Lateness is measured from the timetable's deadline, not from the start the pacer last granted:
// in the overrun, 1650 against the deadline 500 gives 1150. That exceeds the period of 500, so it
// counts as late and the next deadline is 1650 + 500 = 2150. A start only 300 late raises worst_us
// but not late, and keeps the timetable.
struct Timeline {
    const char* what;
    std::vector<Pass> passes;
    uint64_t late;
    int worst_us;
};

}  // namespace

TEST(ScanPacerTest, PassesFollowTheirDeadlinesAndLatenessIsCounted) {
    const std::vector<Timeline> timelines = {
        {"cheap passes start every period, whatever they cost",
         {{0, 100, 500}, {500, 550, 1000}, {1000, 1300, 1500}, {1500, 1510, 2000}},
         0,
         0},
        {"a pass woken late by less than a period keeps the timetable",
         {{0, 100, 500}, {800, 900, 1000}, {1000, 1100, 1500}},
         0,
         300},
        {"a pass that overruns: the next starts a tenth of a period after it, late",
         {{0, 1600, 1650}, {1650, 1700, 2150}, {2150, 2200, 2650}},
         1,
         1150},
        {"a long stall: the missed passes are dropped, the timetable starts again",
         {{0, 100, 500}, {5000, 5100, 5500}, {5500, 5600, 6000}},
         1,
         4500},
        {"passes that always overrun still sleep between",
         {{0, 600, 650}, {650, 1250, 1300}, {1300, 1900, 1950}},
         0,
         300},
    };
    for (const auto& timeline : timelines) {
        SCOPED_TRACE(timeline.what);
        const ScanPacer::Clock::time_point zero;
        ScanPacer pacer(microseconds(500), zero);
        for (const auto& pass : timeline.passes) {
            // The order matters: the start settles the lateness and the deadline that
            // next_deadline() then weighs against the end.
            pacer.pass_started(zero + microseconds(pass.starts_us));
            EXPECT_EQ(pacer.next_deadline(zero + microseconds(pass.ends_us)),
                      zero + microseconds(pass.next_start_us))
                << "pass starting at " << pass.starts_us;
        }
        // The start granted after the last pass is never reported, so it adds no lateness: the
        // always-overrunning timeline ends at 1950 against a deadline of 1500, yet its worst stays
        // 300.
        const auto statistics = pacer.statistics();
        EXPECT_EQ(statistics.period, microseconds(500));
        EXPECT_EQ(statistics.passes, timeline.passes.size());
        EXPECT_EQ(statistics.late_passes, timeline.late);
        EXPECT_EQ(statistics.worst_lateness, microseconds(timeline.worst_us));
        int busy_us = 0;
        for (const auto& pass : timeline.passes) busy_us += pass.ends_us - pass.starts_us;
        EXPECT_EQ(statistics.busy, microseconds(busy_us));
    }
}

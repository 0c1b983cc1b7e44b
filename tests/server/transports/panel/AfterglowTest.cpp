/*
 * Feeds one Afterglow a table of timed samples in order and checks what it shows at each, with
 * computed time points instead of sleeps.
 */
#include <gtest/gtest.h>

#include "transports/panel/Afterglow.h"

using std::chrono::milliseconds;
using tiltor_driver::server::panel::Afterglow;

// A timeline of samples of one item (time, active) and what the panel shows at each.
TEST(AfterglowTest, AnItemSeenActiveStaysLitForItsAfterglow) {
    struct Sample {
        int at_ms;
        bool active;
        bool lit;
    };
    // The glow lasts under 300 ms from the latest active sample: seen at 50, lit at 349, out at
    // 350. Activity at 450 renews that of 400, so 700 is still lit.
    const std::vector<Sample> samples = {
        {0, false, false},   {50, true, true},     {100, false, true}, {349, false, true},
        {350, false, false}, {400, true, true},    {450, true, true},  {700, false, true},
        {750, false, false}, {2000, false, false},
    };
    Afterglow afterglow;
    const Afterglow::Clock::time_point start;
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.at_ms);
        EXPECT_EQ(
            afterglow.lit("solenoid Knocker", sample.active, start + milliseconds(sample.at_ms)),
            sample.lit);
    }
    EXPECT_FALSE(afterglow.lit("sound Bell", false, start + milliseconds(100)));  // items apart
}

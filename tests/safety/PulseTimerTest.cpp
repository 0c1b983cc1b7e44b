// The pulse timer's thread outlives a coil whose call fails: the failure is said on the sink the
// timer was given, and every other coil's time still comes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "safety/PulseTimer.h"
#include "support/BoardRecorder.h"
#include "support/CapturingLog.h"

using tiltor_driver::safety::PulseTimer;
using tiltor_driver::utility::Severity;

TEST(PulseTimer, ACallThatFailsIsSaidAndTheOthersStillCome) {
    const auto said = std::make_shared<tiltor_test::CapturingLog>();
    PulseTimer timer{0, said};
    std::atomic<int> others{0};
    const int failing = timer.add([] { throw std::runtime_error("the expander went away"); });
    const int other = timer.add([&] { others.fetch_add(1); });
    timer.at(failing, PulseTimer::Clock::now());
    ASSERT_TRUE(said->wait_for("The pulse timer: the expander went away"));
    timer.at(other, PulseTimer::Clock::now());
    EXPECT_TRUE(tiltor_test::wait_until([&] { return others.load() == 1; }));
    const auto lines = said->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, Severity::error);
    timer.remove(failing);
    timer.remove(other);
}

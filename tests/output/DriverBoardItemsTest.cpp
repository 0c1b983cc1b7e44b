/*
 * Runs single lamps, flipper relays and solenoids against a simulated board and judges them by the
 * pin writes and log lines they leave. The fixture puts one pin controller on that board and lends
 * the same log to each item a test builds, and the same pulse timer to each solenoid. A
 * WriteRecorder sees writes only from its construction on, so its place in a test decides what
 * counts. Pulses go on after the request has returned, which is why the solenoid tests poll
 * is_busy() or destroy the solenoid before they judge the complete list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "output/DriverBoardPinController.h"
#include "output/items/detail/Solenoid.h"
#include "output/items/detail/SwitchedOutput.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"

using namespace tiltor_driver::output;
using std::chrono::milliseconds;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;

namespace {

using Clock = std::chrono::steady_clock;

class DriverBoardItemsTest : public testing::Test {
protected:
    // The default member initialisers have run before this body, so simulated and log exist here
    // although board is declared between them and the timer.
    DriverBoardItemsTest() { board = std::make_shared<DriverBoardPinController>(simulated, *log); }

    std::vector<std::pair<int, int>> writes_of(const WriteRecorder& recorder, int pin) {
        std::vector<std::pair<int, int>> result;
        for (const auto& w : recorder.writes()) {
            if (w.pin == pin) result.emplace_back(w.pin, w.value);
        }
        return result;
    }

    // Cuts each log line down to its text after "] : ", so that the expectations don't depend on
    // what stands before it. Each line passed in must contain that marker.
    std::vector<std::string> messages(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.substr(line.find("] : ") + 4));
        return result;
    }

    const std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> simulated =
        tiltor_test::quiet_board();
    const std::shared_ptr<tiltor_test::CapturingLog> log =
        std::make_shared<tiltor_test::CapturingLog>();
    std::shared_ptr<DriverBoardPinController> board;
    const std::shared_ptr<tiltor_driver::safety::PulseTimer> timer =
        std::make_shared<tiltor_driver::safety::PulseTimer>();
};

}  // namespace

TEST_F(DriverBoardItemsTest, LampConfiguresItsPinWithoutWritingIt) {
    // The recorder is there before the lamp, so a write made by the lamp's constructor would show
    // up below.
    WriteRecorder recorder(*simulated);
    std::shared_ptr<items::detail::Lamp> lamp;
    auto lines = log->during(
        [&] { lamp = std::make_shared<items::detail::Lamp>(board, 12, 100, "Bumper", log); });
    EXPECT_EQ(messages(lines), std::vector<std::string>{"Created lamp Bumper with address 12"});
    EXPECT_EQ(lamp->get_address(), 112);  // pin base + address
    EXPECT_EQ(simulated->pins().at(112).mode, tiltor_driver::gpio::PinMode::output);
    EXPECT_TRUE(recorder.writes().empty());
    EXPECT_FALSE(lamp->is_activated());
    EXPECT_EQ(lamp->get_name(), "Bumper");
}

// A lamp doesn't skip a command that repeats its state: the second activate() writes the pin high
// again, giving 1, 1, 0 on pin 17 (pin base 0).
TEST_F(DriverBoardItemsTest, LampWritesEveryCommandAgain) {
    items::detail::Lamp lamp(board, 17, 0, "Spot", log);
    WriteRecorder recorder(*simulated);
    auto lines = log->during([&] {
        lamp.activate();
        lamp.activate();
        EXPECT_TRUE(lamp.is_activated());
        lamp.deactivate();
    });
    EXPECT_EQ(messages(lines), (std::vector<std::string>{"Activate lamp Spot", "Activate lamp Spot",
                                                         "Deactivate lamp Spot"}));
    EXPECT_EQ(writes_of(recorder, 17),
              (std::vector<std::pair<int, int>>{{17, 1}, {17, 1}, {17, 0}}));
    EXPECT_FALSE(lamp.is_activated());
}

TEST_F(DriverBoardItemsTest, FlipperRelayIsReleasedWhenDestroyed) {
    WriteRecorder recorder(*simulated);
    std::vector<std::string> lines;
    lines = log->during([&] {
        // The flipper lives inside the captured block: its destructor's log line and its low write
        // on pin 103 come before the capture ends, with no deactivate() called here.
        items::detail::Flipper flipper(board, 3, 100, "Left", log);
        flipper.activate();
        EXPECT_TRUE(flipper.is_activated());
    });
    EXPECT_EQ(messages(lines),
              (std::vector<std::string>{"Created Flipper relay Left with address 103",
                                        "Flipper Leftactivated", "Flipper Leftdeactivated"}));
    EXPECT_EQ(writes_of(recorder, 103), (std::vector<std::pair<int, int>>{{103, 1}, {103, 0}}));
}

namespace {

// The pulses of pin 5 as (start, end) pairs, from the recorded writes.
std::vector<std::pair<Clock::time_point, Clock::time_point>> pulses(const WriteRecorder& recorder) {
    std::vector<std::pair<Clock::time_point, Clock::time_point>> result;
    for (const auto& w : recorder.writes()) {
        if (w.pin != 5) continue;
        // Until its low is written, a pulse has the clock's epoch as its end, so a duration means
        // something only after the pulse has ended.
        if (w.value == 1) result.emplace_back(w.time, Clock::time_point());
        // A low before the first high is ignored, and a repeated low moves the end of the latest
        // pulse.
        if (w.value == 0 && !result.empty()) result.back().second = w.time;
    }
    return result;
}

}  // namespace

// Two more triggers while the first pulse of a 40 ms coil resting 200 ms runs: the first pulse
// is whole, the second starts only after the rest, and the third trigger merges into the second.
TEST_F(DriverBoardItemsTest, PulsesAreWholeRestedAndMerged) {
    items::detail::Solenoid solenoid(board, 5, 0, "Kicker", milliseconds(40), milliseconds(200),
                                     timer, log);
    WriteRecorder recorder(*simulated);
    solenoid.request_pulse();
    // Without this wait the next two requests could arrive before the first pulse has begun, and
    // the test would no longer show what happens during a running pulse.
    ASSERT_TRUE(wait_until([&] { return !pulses(recorder).empty(); }));
    solenoid.request_pulse();
    solenoid.request_pulse();
    ASSERT_TRUE(wait_until([&] { return !solenoid.is_busy(); }));
    const auto got = pulses(recorder);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [start, end] : got) EXPECT_GE(end - start, milliseconds(40));
    // Rest is measured from the low edge of the first pulse to the high edge of the second, so the
    // two highs are at least 240 ms apart.
    EXPECT_GE(got[1].first - got[0].second, milliseconds(200));
    EXPECT_EQ(simulated->level(5), 0);
}

// A burst while a pulse runs gives one more pulse, not one per trigger. trigger() returns once
// its pulse has started.
TEST_F(DriverBoardItemsTest, BurstOfTriggersGivesTwoPulses) {
    items::detail::Solenoid solenoid(board, 5, 0, "Kicker", milliseconds(30), milliseconds(30),
                                     timer, log);
    WriteRecorder recorder(*simulated);
    solenoid.trigger();
    EXPECT_EQ(pulses(recorder).size(), 1u);
    // These 39 requests and the trigger() after them make 40 commands during or after the first
    // pulse, yet together they add a single pulse.
    for (int i = 0; i < 39; ++i) solenoid.request_pulse();
    solenoid.trigger();  // merges into the waiting pulse and returns when it starts
    EXPECT_EQ(pulses(recorder).size(), 2u);
    ASSERT_TRUE(wait_until([&] { return !solenoid.is_busy(); }));
    // Counted again once the solenoid is idle: a further pulse still queued would have run by now.
    EXPECT_EQ(pulses(recorder).size(), 2u);
}

// Release and destruction end a running pulse at once and drop the waiting one.
TEST_F(DriverBoardItemsTest, ReleaseAndDestructionEndARunningPulse) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "release");
        // A pulse of 250 ms leaves time to interrupt it, and with a rest of 0 ms no pause would
        // hold back the waiting pulse if it were kept.
        auto solenoid = std::make_unique<items::detail::Solenoid>(
            board, 5, 0, "Kicker", milliseconds(250), milliseconds(0), timer, log);
        WriteRecorder recorder(*simulated);
        solenoid->trigger();
        solenoid->request_pulse();
        if (destroy) {
            // No wait follows the destructor: the pin must already be low when reset() returns,
            // whereas after release() the test waits until the solenoid is idle.
            solenoid.reset();
        } else {
            solenoid->release();
            ASSERT_TRUE(wait_until([&] { return !solenoid->is_busy(); }));
        }
        EXPECT_EQ(simulated->level(5), 0);
        // One pulse in all: the request made after trigger() never reached the pin.
        EXPECT_EQ(pulses(recorder).size(), 1u);
    }
}

// A length of 0 ms is accepted, and the log names the configured length, not a measured one.
TEST_F(DriverBoardItemsTest, TriggerLogsThePulseLength) {
    items::detail::Solenoid solenoid(board, 5, 0, "Kicker", milliseconds(0), milliseconds(0), timer,
                                     log);
    auto lines = log->during([&] { solenoid.trigger(); });
    EXPECT_EQ(messages(lines), std::vector<std::string>{"Trigger Solenoid Kicker for 0ms"});
}

// Several threads hammer one solenoid: the pin ends low, highs and lows alternate, and nothing
// races on the pulse bookkeeping (ThreadSanitizer checks the latter), and no line is lost.
TEST_F(DriverBoardItemsTest, ConcurrentTriggersOfOneSolenoidAreSafe) {
    simulated->set_logging(false);
    auto solenoid = std::make_unique<items::detail::Solenoid>(
        board, 5, 0, "Kicker", milliseconds(1), milliseconds(1), timer, log);
    WriteRecorder recorder(*simulated);
    std::vector<std::thread> threads;
    constexpr int THREADS = 4, TRIGGERS = 25;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < TRIGGERS; ++i) solenoid->trigger();
        });
    }
    for (auto& t : threads) t.join();
    // Destroying the solenoid before reading the writes closes the sequence: a pulse still running
    // is ended, so the last write is a low.
    solenoid.reset();
    auto writes = writes_of(recorder, 5);
    ASSERT_FALSE(writes.empty());
    // The 100 triggers can give at most 100 pulses of two writes each, so 200; merged triggers
    // make it fewer.
    EXPECT_LE(writes.size(), 2u * THREADS * TRIGGERS);
    // Even positions must be highs and odd ones lows: two highs in a row would mean that pulses
    // overlapped.
    for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].second, i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(simulated->level(5), 0);
    // Merged triggers are logged too, so the count is exactly 100 however few pulses ran.
    EXPECT_EQ(log->count("Trigger Solenoid Kicker"), size_t(THREADS * TRIGGERS));
}

#include <gtest/gtest.h>

#include <thread>

#include "output/detail/DriverBoardPinController.h"
#include "output/items/detail/Flipper.h"
#include "output/items/detail/Lamp.h"
#include "output/items/detail/Solenoid.h"
#include "support/Capture.h"
#include "utility/LoggerFactory.h"
#include "utility/wiringPiTesting.h"

using namespace tiltor_driver::output;
using std::chrono::milliseconds;
namespace sim = tiltor_driver::utility::simulation;

namespace {

using Clock = std::chrono::steady_clock;

class DriverBoardItemsTest : public testing::Test {
protected:
    DriverBoardItemsTest() {
        sim::reset();
        tiltor_driver::utility::LoggerFactory::CreateOutputLogger(el::Level::Info);
        board = std::make_shared<detail::DriverBoardPinController>(std::make_shared<std::mutex>());
    }

    std::vector<std::pair<int, int>> writes_of(const sim::WriteRecorder& recorder, int pin) {
        std::vector<std::pair<int, int>> result;
        for (const auto& w : recorder.writes()) {
            if (w.pin == pin) result.emplace_back(w.pin, w.value);
        }
        return result;
    }

    std::vector<std::string> messages(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.substr(line.find("] : ") + 4));
        return result;
    }

    tiltor_test::TemporaryDirectory directory;
    std::shared_ptr<DriverBoardPinController> board;
};

}  // namespace

TEST_F(DriverBoardItemsTest, LampConfiguresItsWrappedPinWithoutWritingIt) {
    sim::WriteRecorder recorder;
    std::shared_ptr<items::detail::Lamp> lamp;
    auto lines = tiltor_test::stdout_lines(
        [&] { lamp = std::make_shared<items::detail::Lamp>(board, 200, 100, "Bumper"); });
    EXPECT_EQ(messages(lines), std::vector<std::string>{"Created lamp Bumper with address 200"});
    EXPECT_EQ(lamp->get_address(), 44);  // 100 + 200 in 8 bits
    EXPECT_EQ(sim::pins().at(44).mode, sim::Mode::output);
    EXPECT_TRUE(recorder.writes().empty());
    EXPECT_FALSE(lamp->is_activated());
    EXPECT_EQ(lamp->get_name(), "Bumper");
}

TEST_F(DriverBoardItemsTest, LampWritesEveryCommandAgain) {
    items::detail::Lamp lamp(board, 17, 0, "Spot");
    sim::WriteRecorder recorder;
    auto lines = tiltor_test::stdout_lines([&] {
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
    sim::WriteRecorder recorder;
    std::vector<std::string> lines;
    lines = tiltor_test::stdout_lines([&] {
        items::detail::Flipper flipper(board, 3, 100, "Left");
        flipper.activate();
        EXPECT_TRUE(flipper.is_activated());
    });
    EXPECT_EQ(messages(lines),
              (std::vector<std::string>{"Created Flipper relay Left with address 103",
                                        "Flipper Leftactivated", "Flipper Leftdeactivated"}));
    EXPECT_EQ(writes_of(recorder, 103), (std::vector<std::pair<int, int>>{{103, 1}, {103, 0}}));
}

TEST_F(DriverBoardItemsTest, SolenoidPulsesHighThenLowAfterItsPulseLength) {
    auto solenoid =
        std::make_unique<items::detail::Solenoid>(board, 5, 0, "Kicker", milliseconds(40));
    sim::WriteRecorder recorder;
    const auto start = Clock::now();
    solenoid->trigger();
    ASSERT_TRUE(sim::wait_until([&] { return recorder.writes().size() == 2; }));
    EXPECT_GE(Clock::now() - start, milliseconds(40));
    EXPECT_EQ(writes_of(recorder, 5), (std::vector<std::pair<int, int>>{{5, 1}, {5, 0}}));
}

// A trigger during a running pulse neither extends nor restarts it, and its caller is held
// until the running pulse has ended.
TEST_F(DriverBoardItemsTest, RetriggerWaitsForTheRunningPulseAndNeverExtendsIt) {
    items::detail::Solenoid solenoid(board, 5, 0, "Kicker", milliseconds(100));
    sim::WriteRecorder recorder;
    const auto first_called = Clock::now();
    solenoid.trigger();
    solenoid.trigger();
    EXPECT_GE(Clock::now() - first_called, milliseconds(100));
    auto writes = recorder.writes();
    // By the time the second call returned, the first pulse had driven the pin low.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, 1);
    EXPECT_EQ(writes[1].value, 1);
    EXPECT_EQ(writes[2].value, 0);
}

TEST_F(DriverBoardItemsTest, DestroyingASolenoidWaitsForItsPulse) {
    auto solenoid =
        std::make_unique<items::detail::Solenoid>(board, 5, 0, "Kicker", milliseconds(50));
    solenoid->trigger();
    solenoid.reset();
    EXPECT_EQ(sim::level(5), 0);
}

TEST_F(DriverBoardItemsTest, ZeroLengthPulseWritesHighThenLow) {
    items::detail::Solenoid solenoid(board, 5, 0, "Kicker", milliseconds(0));
    sim::WriteRecorder recorder;
    auto lines = tiltor_test::stdout_lines([&] { solenoid.trigger(); });
    EXPECT_EQ(messages(lines), std::vector<std::string>{"Trigger Solenoid Kicker for 0ms"});
    ASSERT_TRUE(sim::wait_until([&] { return recorder.writes().size() == 2; }));
    EXPECT_EQ(writes_of(recorder, 5), (std::vector<std::pair<int, int>>{{5, 1}, {5, 0}}));
}

// Several threads hammer one solenoid: every trigger pulses, the pin ends low, and nothing
// races on the pulse bookkeeping (ThreadSanitizer checks the latter).
TEST_F(DriverBoardItemsTest, ConcurrentTriggersOfOneSolenoidAreSerialised) {
    sim::set_logging(false);
    el::Loggers::getLogger(tiltor_driver::utility::OUTPUT_LOGGER)
        ->configurations()
        ->set(el::Level::Info, el::ConfigurationType::Enabled, "false");
    auto solenoid =
        std::make_unique<items::detail::Solenoid>(board, 5, 0, "Kicker", milliseconds(1));
    sim::WriteRecorder recorder;
    std::vector<std::thread> threads;
    constexpr int THREADS = 4, TRIGGERS = 25;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < TRIGGERS; ++i) solenoid->trigger();
        });
    }
    for (auto& t : threads) t.join();
    solenoid.reset();
    auto writes = writes_of(recorder, 5);
    EXPECT_EQ(writes.size(), 2u * THREADS * TRIGGERS);
    EXPECT_EQ(sim::level(5), 0);
}

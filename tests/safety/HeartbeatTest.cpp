// The heartbeat for a hardware interlock: it toggles while every thread it watches goes on,
// and stops low for good when one stands still, when the board holds its outputs low, and when
// it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "tiltor/safety/Heartbeat.h"

using namespace tiltor_driver;
using tiltor_test::wait_until;

namespace {

constexpr int PIN = 25;

// Two threads the heartbeat watches. Each has made progress whenever the heartbeat looks, until
// it is told to stand still: no thread of its own whose scheduling could look like a stall.
class Threads {
public:
    std::vector<safety::Progress> progress() {
        return {{"the scanner", [this] { return turn(0); }},
                {"the pulse timer", [this] { return turn(1); }}};
    }
    std::atomic<bool> still[2] = {false, false};

private:
    uint64_t turn(int thread) { return still[thread] ? counts[thread].load() : ++counts[thread]; }
    std::atomic<uint64_t> counts[2] = {0, 0};
};

class HeartbeatTest : public testing::Test {
protected:
    HeartbeatTest() { board->set_mode(PIN, gpio::PinMode::output); }

    std::unique_ptr<safety::Heartbeat> start() { return start(threads.progress()); }
    std::unique_ptr<safety::Heartbeat> start(std::vector<safety::Progress> progress) {
        return std::make_unique<safety::Heartbeat>(board, PIN, std::move(progress),
                                                   safety::Heartbeat::Options{},
                                                   [this](const std::string& why) {
                                                       std::lock_guard<std::mutex> lock(mutex);
                                                       said.push_back(why);
                                                   });
    }
    // Whether the pin goes on rising: a rise after the one seen now.
    bool rises() {
        const auto seen = board->last_rise(PIN);
        return wait_until([&] { return board->last_rise(PIN) > seen; });
    }

    tiltor_test::TemporaryDirectory directory;
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    Threads threads;
    std::mutex mutex;
    std::vector<std::string> said;
};

}  // namespace

TEST_F(HeartbeatTest, ItBeatsWhileEveryThreadGoesOnAndStopsLowForGoodWhenOneStandsStill) {
    auto heartbeat = start();
    EXPECT_TRUE(rises());
    EXPECT_TRUE(rises());
    threads.still[1] = true;
    // It says so once the line is low.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !said.empty();
    }));
    EXPECT_FALSE(heartbeat->beating());
    EXPECT_EQ(board->level(PIN), 0);
    threads.still[1] = false;  // it comes back: the heartbeat does not (the interlock tripped)
    const auto last = board->last_rise(PIN);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(board->last_rise(PIN), last);
    EXPECT_EQ(board->level(PIN), 0);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("the pulse timer made no progress for 15 ms", 0), 0u) << said[0];
}

// A thread whose slowness burns no coil (the display refresh) has a far longer limit of its own:
// standing still from the start, it stops the heartbeat only once that limit has passed.
TEST_F(HeartbeatTest, AThreadStandsStillForItsOwnLimitBeforeTheHeartbeatStops) {
    constexpr std::chrono::milliseconds LIMIT(100);
    auto progress = threads.progress();
    progress.push_back({"the display refresh", [] { return uint64_t{0}; }, LIMIT});
    const auto started = std::chrono::steady_clock::now();
    auto heartbeat = start(progress);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !said.empty();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, LIMIT);
    EXPECT_FALSE(heartbeat->beating());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(said[0].rfind("the display refresh made no progress for 100 ms", 0), 0u) << said[0];
}

// Held low with the outputs (a coil on the bus that would not go off): it stops for good and
// says so, for the status and the service; no rise after.
TEST_F(HeartbeatTest, ItStopsForGoodWhenTheBoardHoldsTheOutputsLow) {
    auto heartbeat = start();
    EXPECT_TRUE(rises());
    board->hold_low();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !said.empty();
    }));
    EXPECT_FALSE(heartbeat->beating());
    EXPECT_EQ(board->level(PIN), 0);
    const auto last = board->last_rise(PIN);
    // Sixty periods with no rise.
    EXPECT_FALSE(
        wait_until([&] { return board->last_rise(PIN) > last; }, std::chrono::milliseconds(30)));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("the board holds every output low", 0), 0u) << said[0];
}

TEST_F(HeartbeatTest, ItEndsLow) {
    for (int run = 0; run < 20; ++run) {  // whichever level it had last
        auto heartbeat = start();
        EXPECT_TRUE(rises());
        std::this_thread::sleep_for(std::chrono::microseconds(100 * run));
        heartbeat.reset();
        EXPECT_EQ(board->level(PIN), 0);
    }
}

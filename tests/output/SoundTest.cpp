#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "output/DriverBoardPinController.h"
#include "output/SoundBoardPinController.h"
#include "output/items/detail/Sound.h"
#include "output/items/detail/SwitchedOutput.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"

using namespace tiltor_driver::output;
using std::chrono::milliseconds;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;

namespace {

constexpr int FIRE = 135;

class SoundTest : public testing::Test {
protected:
    SoundTest() { board = std::make_shared<SoundBoardPinController>(simulated, FIRE, *log); }

    const std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> simulated =
        tiltor_test::quiet_board();
    const std::shared_ptr<tiltor_test::CapturingLog> log =
        std::make_shared<tiltor_test::CapturingLog>();
    std::shared_ptr<SoundBoardPinController> board;
};

using Writes = std::vector<std::pair<int, int>>;

Writes pairs(const std::vector<tiltor_test::PinWrite>& writes) {
    Writes result;
    for (const auto& w : writes) result.emplace_back(w.pin, w.value);
    return result;
}

}  // namespace

TEST_F(SoundTest, FireLineIsAnIdleLowOutput) {
    EXPECT_EQ(simulated->pins().at(FIRE).mode, tiltor_driver::gpio::PinMode::output);
    EXPECT_EQ(simulated->level(FIRE), 0);
}

// Present the sound's line, strobe fire; after the sound length release it ("address 0"),
// strobe fire again.
TEST_F(SoundTest, PlayPresentsFiresThenPresentsNoSoundAndFires) {
    items::detail::Sound bell(board, 1, 120, "Bell", milliseconds(30), 7, log);
    WriteRecorder recorder(*simulated);
    auto lines = log->during([&] { bell.play(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] : Play Sound 7 Bell"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return recorder.writes().size() == 6; }));
    EXPECT_EQ(pairs(recorder.writes()),
              (Writes{{121, 1}, {FIRE, 1}, {FIRE, 0}, {121, 0}, {FIRE, 1}, {FIRE, 0}}));
}

TEST_F(SoundTest, SecondPlayReturnsWhenTheFirstHasEnded) {
    items::detail::Sound bell(board, 1, 120, "Bell", milliseconds(80), 7, log);
    WriteRecorder recorder(*simulated);
    const auto started = std::chrono::steady_clock::now();
    bell.play();
    bell.play();
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(80));
    const Writes first_play_end{{121, 0}, {FIRE, 1}, {FIRE, 0}};
    auto writes = pairs(recorder.writes());
    EXPECT_NE(
        std::search(writes.begin(), writes.end(), first_play_end.begin(), first_play_end.end()),
        writes.end());
}

// Many callers play one sound while it plays: one play follows, the others merge into it, and
// every caller returns (none waits behind the others' plays).
TEST_F(SoundTest, PlaysAskedForMeanwhileMergeIntoOne) {
    items::detail::Sound bell(board, 1, 120, "Bell", milliseconds(500), 7, log);
    WriteRecorder recorder(*simulated);
    bell.play();
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) callers.emplace_back([&] { bell.play(); });
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(wait_until([&] { return !bell.is_playing(); }, std::chrono::seconds(5)));
    const auto writes = pairs(recorder.writes());
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::pair<int, int>{121, 1}), 2);
}

TEST_F(SoundTest, DestructionWaitsForThePlay) {
    auto sound =
        std::make_unique<items::detail::Sound>(board, 4, 100, "Bell", milliseconds(40), 1, log);
    EXPECT_EQ(sound->get_address(), 104);
    sound->play();
    EXPECT_TRUE(sound->is_playing());
    sound.reset();
    EXPECT_EQ(simulated->level(104), 0);
}

// Sound B starts while A plays: A's end must not cut B; B's end releases B.
TEST_F(SoundTest, EndOfOneSoundLeavesALaterSoundPlaying) {
    items::detail::Sound a(board, 1, 120, "A", milliseconds(60), 1, log);
    items::detail::Sound b(board, 2, 120, "B", milliseconds(250), 2, log);
    a.play();
    ASSERT_TRUE(wait_until([&] { return simulated->level(121) == 1; }));
    b.play();
    ASSERT_TRUE(wait_until([&] { return simulated->level(122) == 1; }));
    ASSERT_TRUE(wait_until([&] { return !a.is_playing(); }));
    EXPECT_EQ(simulated->level(122), 1);
    EXPECT_EQ(simulated->level(121), 0);
    ASSERT_TRUE(wait_until([&] { return !b.is_playing(); }));
    EXPECT_EQ(simulated->level(122), 0);
}

TEST_F(SoundTest, StopReleasesOnlyThePresentedSound) {
    items::detail::Sound a(board, 1, 120, "A", milliseconds(0), 1, log);
    items::detail::Sound b(board, 2, 120, "B", milliseconds(400), 2, log);
    WriteRecorder recorder(*simulated);
    b.play();
    // Until B's play has strobed its fire line, not just presented its address.
    const Writes presented{{122, 1}, {FIRE, 1}, {FIRE, 0}};
    ASSERT_TRUE(wait_until([&] { return pairs(recorder.writes()) == presented; }));
    a.stop();
    EXPECT_EQ(pairs(recorder.writes()), presented);
    EXPECT_EQ(simulated->level(122), 1);
    b.stop();
    EXPECT_EQ(simulated->level(122), 0);
}

// Each present-and-fire is one sequence on the sound board: two sounds played at once from two
// threads never come between each other's line and strobe.
TEST_F(SoundTest, PresentAndFireSequencesNeverInterleave) {
    items::detail::Sound bell(board, 1, 120, "Bell", milliseconds(0), 7, log);
    items::detail::Sound gong(board, 2, 120, "Gong", milliseconds(0), 8, log);
    WriteRecorder recorder(*simulated);
    auto play = [&](items::detail::Sound& sound) {
        for (int i = 0; i < 50; ++i) {
            sound.play();
            ASSERT_TRUE(wait_until([&] { return !sound.is_playing(); }));
        }
    };
    std::thread other([&] { play(gong); });
    play(bell);
    other.join();
    const auto writes = recorder.writes();
    int strobes = 0, fire_writes = 0;
    for (const auto& w : writes) fire_writes += w.pin == FIRE;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].pin == FIRE) continue;
        // A line write (a sound presented, or the one before released) and then its strobe.
        size_t next = i + 1;
        while (next < writes.size() && writes[next].pin != FIRE) ++next;
        ASSERT_LT(next + 1, writes.size());
        EXPECT_EQ(writes[next + 1].pin, FIRE) << "write " << next + 1;
        i = next + 1;
        ++strobes;
    }
    EXPECT_EQ(2 * strobes, fire_writes);  // every strobe whole, after its sequence's lines
    // Every play presents; a release is left out where the other sound took the board meanwhile.
    EXPECT_GE(strobes, 100);
}

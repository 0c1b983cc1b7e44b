#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "output/DisplayBoardPinController.h"
#include "output/DisplayController.h"
#include "output/items/detail/Display.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/DisplayDecoder.h"

using namespace tiltor_driver::output;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;

namespace {

std::string nuls(size_t count) { return std::string(count, '\0'); }

tiltor_driver::PinController::PinMap board_pins() {
    return {{"run", 40},
            {"display_select_1", 41},
            {"display_select_2", 42},
            {"display_select_3", 43},
            {"display_select_4", 44},
            {"display_select_5", 45},
            {"segment_select_A", 46},
            {"segment_select_B", 47},
            {"segment_select_C", 48},
            {"digit_select_A", 49},
            {"digit_select_B", 50},
            {"digit_select_C", 51},
            {"digit_select_D", 52}};
}

// The example machine's display board: every line on one expander at pin base 81; "run" and
// the select lines share its second port.
tiltor_driver::PinController::PinMap expander_board_pins() {
    return {{"run", 95},
            {"display_select_1", 89},
            {"display_select_2", 90},
            {"display_select_3", 91},
            {"display_select_4", 92},
            {"display_select_5", 93},
            {"segment_select_A", 81},
            {"segment_select_B", 82},
            {"segment_select_C", 83},
            {"digit_select_A", 84},
            {"digit_select_B", 85},
            {"digit_select_C", 86},
            {"digit_select_D", 87}};
}

class DisplayTest : public testing::Test {
protected:
    const std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> simulated =
        tiltor_test::quiet_board();
    const std::shared_ptr<tiltor_test::CapturingLog> log =
        std::make_shared<tiltor_test::CapturingLog>();
};

}  // namespace

TEST_F(DisplayTest, ScoresAreRightAlignedWithNulsOrAllNines) {
    struct Case {
        unsigned digits;
        unsigned score;
        std::string content;
    };
    const std::vector<Case> cases = {
        {7, 42, nuls(5) + "42"},  {8, 0, nuls(7) + "0"},     {7, 1234567, "1234567"},
        {7, 12345678, "9999999"}, {8, 12345678, "12345678"}, {8, 4294967295u, "99999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.digits) + " digits, score " + std::to_string(c.score));
        items::detail::Display display(1, 1, c.digits, log);
        display.write_score(c.score);
        EXPECT_EQ(display.get_content(), c.content);
        EXPECT_EQ(display.get_digits(), c.digits);
    }
}

TEST_F(DisplayTest, TooLongContentIsTruncatedWithAWarningShortContentKept) {
    items::detail::Display eight(2, 1, 8, log);
    std::string text = "123456789";
    auto lines = log->during([&] { eight.write_content(text); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARNING]"), std::string::npos);
    EXPECT_NE(lines[0].find("] : Cannot write more than 8 digits on 8-Digit Display. Truncating!"),
              std::string::npos);
    EXPECT_EQ(eight.get_content(), "12345678");
    EXPECT_EQ(text, "123456789");  // the caller's string is untouched

    items::detail::Display seven(3, 2, 7, log);
    seven.write_content("12");
    EXPECT_EQ(seven.get_content(), "12");
    EXPECT_EQ(items::detail::Display(4, 3, 7, log).get_content(), "");
}

TEST_F(DisplayTest, DigitLinesCarryPositionValueAndSelectPulseInOrder) {
    DisplayBoardPinController board(simulated, board_pins(), *log);
    WriteRecorder recorder(*simulated);
    board.write_display_digit(3, '7', 5);
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : recorder.writes()) writes.emplace_back(w.pin, w.value);
    const std::vector<std::pair<int, int>> expected = {
        {46, 1}, {47, 0}, {48, 1},           // position 5: A and C high
        {49, 1}, {50, 1}, {51, 1}, {52, 0},  // '7': A, B, C high, D low
        {43, 0}, {43, 1}};                   // select pulse of display 3
    EXPECT_EQ(writes, expected);
}

// One refresh pass decoded back from the pin writes: what would each display show?
TEST_F(DisplayTest, RefreshShowsEachDisplaysTextAndSkipsEmptyOnes) {
    auto score = std::make_shared<items::detail::Display>(3, 1, 7, log);
    auto empty = std::make_shared<items::detail::Display>(1, 2, 8, log);
    auto two = std::make_shared<items::detail::Display>(5, 3, 7, log);
    score->write_score(42);
    two->write_content("12");
    WriteRecorder recorder(*simulated);
    {
        DisplayController controller(
            {score, empty, two},
            std::make_unique<DisplayBoardPinController>(simulated, board_pins(), *log), 0, *log);
        ASSERT_TRUE(wait_until(
            [&] { return tiltor_test::decode_display_board(recorder.writes()).latches[3] >= 14; }));
        EXPECT_EQ(simulated->level(40), 1);  // switched on when built
        controller.deactivate_displays();
        EXPECT_EQ(simulated->level(40), 0);
    }
    auto decoded = tiltor_test::decode_display_board(recorder.writes());
    EXPECT_EQ(decoded.shown[3], "0000042-");
    EXPECT_EQ(decoded.shown[5], "12------");
    EXPECT_EQ(decoded.latches.count(1), 0u);
    // Whole passes only: every display got the same number of refreshes, up to one pass.
    EXPECT_EQ(decoded.latches[3] / 7, decoded.latches[5] / 2);
}

// Each digit counts toward the refresh's progress as it is latched, not once a display is done:
// a digit waits for the bus, and a display of eight digits takes eight of those waits.
TEST_F(DisplayTest, EachDigitCountsAsItIsLatched) {
    auto display = std::make_shared<items::detail::Display>(1, 1, 8, log);
    display->write_content("12345678");
    std::atomic<DisplayController*> running{nullptr};
    std::mutex mutex;
    std::vector<uint64_t> counted;  // digits_written() as each latch edge is written
    const int observer = simulated->add_write_observer([&](int pin, int level) {
        DisplayController* controller = running;
        if (pin != 41 || level != 1 || !controller) return;
        std::lock_guard<std::mutex> lock(mutex);
        counted.push_back(controller->digits_written());
    });
    {
        DisplayController controller(
            {display}, std::make_unique<DisplayBoardPinController>(simulated, board_pins(), *log),
            0, *log);
        running = &controller;
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return counted.size() >= 12;
        }));
        running = nullptr;
    }
    simulated->remove_write_observer(observer);
    // The first latch seen may come from any digit of the pass: from there on, one more each.
    for (size_t i = 1; i < counted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(counted[i], counted[i - 1] + 1);
    }
}

TEST_F(DisplayTest, MissingRunLineIsAnOutOfRangeError) {
    auto pins = board_pins();
    pins.erase("run");
    DisplayBoardPinController board(simulated, pins, *log);
    EXPECT_THROW(board.activate_displays(), std::out_of_range);
}

// "run" and the refresh's select lines share an expander port, which the chip's driver
// rewrites whole from a cached copy: no "run" write may be undone by the refresh.
TEST_F(DisplayTest, RunWritesSurviveTheRefreshOnASharedExpanderPort) {
    simulated->set_costs(tiltor_driver::gpio::BoardCosts::parse("i2c=1450"));  // 20 us a write
    simulated->add_expander({81, 33});
    auto display = std::make_shared<items::detail::Display>(1, 1, 7, log);
    display->write_score(1234567);
    WriteRecorder recorder(*simulated);
    auto select_writes = [&] { return recorder.writes_to(89); };
    {
        DisplayController controller(
            {display},
            std::make_unique<DisplayBoardPinController>(simulated, expander_board_pins(), *log), 0,
            *log);
        for (int i = 0; i < 400; ++i) {
            const bool on = i % 2 == 1;
            // Spread the writes over the refresh cycle instead of always right after a latch.
            std::this_thread::sleep_for(std::chrono::microseconds(i * 97 % 1200));
            if (on) {
                controller.activate_displays();
            } else {
                controller.deactivate_displays();
            }
            // Let the refresh write the shared port a few more times.
            const size_t seen = select_writes();
            ASSERT_TRUE(wait_until([&] { return select_writes() >= seen + 4; }));
            ASSERT_EQ(simulated->level(95), on ? 1 : 0) << "after write " << i;
        }
    }
    // No select line left low either: the last latch edge is stated, and written in its turn.
    EXPECT_TRUE(wait_until([&] { return simulated->level(89) == 1; }));
}

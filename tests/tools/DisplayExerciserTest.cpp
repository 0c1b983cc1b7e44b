/*
 * Checks the display exerciser on a simulated board by recording its pin writes. The fixture runs
 * one action under a recorder and reduces the writes to pin and value pairs, which the first test
 * compares exactly. The other tests also capture standard output; the last one replays the writes
 * into a table of levels and decodes what each low select line latches.
 */
#include <gtest/gtest.h>

#include <map>

#include "display_exerciser.h"
#include "support/BoardRecorder.h"

using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;
using namespace display_exerciser;

namespace {

class DisplayExerciserTest : public testing::Test {
protected:
    // Must stay declared before `exerciser`, which is built from a reference to it: members are
    // initialised in declaration order.
    const std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    Exerciser exerciser{*board};

    std::vector<std::pair<int, int>> writes_during(const std::function<void()>& action) {
        WriteRecorder recorder(*board);
        action();
        std::vector<std::pair<int, int>> result;
        for (const auto& w : recorder.writes()) result.emplace_back(w.pin, w.value);
        return result;
    }
};

}  // namespace

TEST_F(DisplayExerciserTest, PinHelpersWriteTheDocumentedLines) {
    using Writes = std::vector<std::pair<int, int>>;
    // 3 is binary 011, lowest bit first: 81 and 82 go high, 83 low.
    EXPECT_EQ(writes_during([&] { exerciser.select_segment(3); }),
              (Writes{{81, 1}, {82, 1}, {83, 0}}));
    EXPECT_EQ(writes_during([&] { exerciser.select_digit(9); }),
              (Writes{{84, 1}, {85, 0}, {86, 0}, {87, 1}}));
    // A toggle ends by writing all five select lines, even those already high, so each pulse is
    // six writes: one low, then five highs.
    const Writes release_all{{89, 1}, {90, 1}, {91, 1}, {92, 1}, {93, 1}};
    Writes pulse_1{{89, 0}}, pulse_5{{93, 0}};
    pulse_1.insert(pulse_1.end(), release_all.begin(), release_all.end());
    pulse_5.insert(pulse_5.end(), release_all.begin(), release_all.end());
    EXPECT_EQ(writes_during([&] { exerciser.toggle_display(1); }), pulse_1);
    EXPECT_EQ(writes_during([&] { exerciser.toggle_display(5); }), pulse_5);
}

TEST_F(DisplayExerciserTest, PrintsSixteenPinLinesBeforeAnyLatch) {
    testing::internal::CaptureStdout();
    WriteRecorder recorder(*board);
    exerciser.init();
    const size_t writes_after_init = recorder.writes().size();
    exerciser.print_pins();
    std::string printed = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int pin = 0; pin < 16; ++pin) {
        // Pin 14 is the run line, 95 - 81, the one that init() pulls low at its end.
        expected += "PIN " + std::to_string(pin) + " is " + (pin == 14 ? "0" : "1") + "\n";
    }
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(writes_after_init, 17u);  // sixteen pins high, then run low
    ASSERT_EQ(board->expanders().size(), 1u);
    EXPECT_EQ(board->expanders()[0].pin_base, 81);
    EXPECT_EQ(board->expanders()[0].i2c_address, 33);
}

// Decoded from the pin writes: display 3 alone is latched, with digit p at position p. A short
// run: the program's own passes take a minute under a sanitizer, and each pass is the same.
TEST_F(DisplayExerciserTest, WholeRunLatchesTheTestPatternIntoDisplayThree) {
    constexpr int PASSES = 200;
    Exerciser short_run(*board, PASSES);
    testing::internal::CaptureStdout();
    std::map<int, int> latches_per_select;
    std::map<int, int> latched_digit;  // position -> digit
    int latches = 0;
    {
        WriteRecorder recorder(*board);
        EXPECT_EQ(short_run.run_exerciser(), 0);
        // The zeros are never decoded: init() writes all sixteen expander pins before the first
        // latch.
        int levels[256] = {};
        for (const auto& w : recorder.writes()) {
            levels[w.pin] = w.value;
            if (w.pin >= 89 && w.pin <= 93 && w.value == 0) {
                ++latches_per_select[w.pin];
                ++latches;
                // Decoded at the moment the select line falls, from the levels written so far.
                // With 82 high and 81 and 83 low the position is 2.
                const int position = levels[81] | levels[82] << 1 | levels[83] << 2;
                const int digit = levels[84] | levels[85] << 1 | levels[86] << 2 | levels[87] << 3;
                ASSERT_TRUE(latched_digit.count(position) == 0 || latched_digit[position] == digit);
                latched_digit[position] = digit;
            }
        }
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only print_pins() writes lines, one for each of the sixteen pins; the passes print nothing.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 16);
    EXPECT_EQ(latches, 3 * PASSES);
    EXPECT_EQ(latches_per_select, (std::map<int, int>{{91, 3 * PASSES}}));
    EXPECT_EQ(latched_digit, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // What the last step leaves behind: position 2 (82 high), digit 2 (85 high), every select line
    // released and run still low.
    const std::map<int, int> final_levels = {{81, 0}, {82, 1}, {83, 0}, {84, 0}, {85, 1},
                                             {86, 0}, {87, 0}, {89, 1}, {90, 1}, {91, 1},
                                             {92, 1}, {93, 1}, {95, 0}};
    for (const auto& [pin, level] : final_levels) EXPECT_EQ(board->level(pin), level) << pin;
}

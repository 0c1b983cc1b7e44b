#include <gtest/gtest.h>

#include "input/InputPinController.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"

using tiltor_driver::gpio::SimulatedBoard;
using tiltor_driver::input::InputPinController;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds SETTLE = 800ns, NO_ROW_SETTLE = 0ns;

// Rows on 1..3, columns on 4..6, data on 7.
tiltor_driver::PinController::PinMap matrix_pins() {
    return {{"row_address_A", 1}, {"row_address_B", 2}, {"row_address_C", 3}, {"col_address_A", 4},
            {"col_address_B", 5}, {"col_address_C", 6}, {"data_address", 7}};
}

std::vector<std::pair<int, int>> select_writes(SimulatedBoard& board,
                                               InputPinController& controller, uint8_t address) {
    tiltor_test::WriteRecorder recorder(board);
    controller.read_data(address);
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : recorder.writes()) writes.emplace_back(w.pin, w.value);
    return writes;
}

class InputPinControllerTest : public testing::Test {
protected:
    // The board wires the matrix from the plan, as the driver's factory claims it.
    InputPinControllerTest() {
        tiltor_driver::gpio::PinPlan plan;
        plan.matrix = tiltor_driver::gpio::SwitchMatrix{{1, 2, 3}, {4, 5, 6}, 7};
        board->claim(plan);
    }

    const std::shared_ptr<SimulatedBoard> board = tiltor_test::quiet_board();
};

}  // namespace

TEST_F(InputPinControllerTest, ConstructionConfiguresColumnsRowsThenData) {
    board->set_logging(true);
    auto lines = tiltor_test::stdout_lines(
        [&] { InputPinController controller(board, matrix_pins(), SETTLE, NO_ROW_SETTLE); });
    board->set_logging(false);
    const std::vector<std::string> expected = {"Set pin 4 into mode 1", "Set pin 5 into mode 1",
                                               "Set pin 6 into mode 1", "Set pin 1 into mode 1",
                                               "Set pin 2 into mode 1", "Set pin 3 into mode 1",
                                               "Set pin 7 into mode 0"};
    EXPECT_EQ(lines, expected);
}

// Each read leaves the row bits on the row lines and the column bits on the column lines, and
// writes only the lines that change (the first read writes all six).
TEST_F(InputPinControllerTest, SelectLinesCarryRowAndColumnBits) {
    InputPinController controller(board, matrix_pins(), SETTLE, NO_ROW_SETTLE);
    struct Case {
        uint8_t address;
        std::vector<std::pair<int, int>> writes;  // rows A, B, C, then columns A, B, C
    };
    const std::vector<Case> cases = {
        {0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
        {63, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
        {10, {{2, 0}, {3, 0}, {4, 0}, {6, 0}}},  // row 1, column 2
        {10, {}},
        {64, {{1, 0}, {5, 0}}},  // 8 bits of row: row 0, column 0
        {255, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.address));
        EXPECT_EQ(select_writes(*board, controller, c.address), c.writes);
        const int row = (c.address >> 3) & 7, column = c.address & 7;
        for (int bit = 0; bit < 3; ++bit) {
            EXPECT_EQ(board->level(1 + bit), (row >> bit) & 1);
            EXPECT_EQ(board->level(4 + bit), (column >> bit) & 1);
        }
    }
}

TEST_F(InputPinControllerTest, ReadsTheAddressedSwitch) {
    InputPinController controller(board, matrix_pins(), SETTLE, NO_ROW_SETTLE);
    board->set_switch(10, true);
    EXPECT_TRUE(controller.read_data(10));
    EXPECT_FALSE(controller.read_data(11));
    EXPECT_FALSE(controller.read_data(2));
    board->set_switch(0, true);
    EXPECT_TRUE(controller.read_data(64));  // same position as 0
    board->set_switch(10, false);
    EXPECT_FALSE(controller.read_data(10));
}

TEST_F(InputPinControllerTest, MissingPinNameIsAnOutOfRangeError) {
    auto pins = matrix_pins();
    pins.erase("data_address");
    EXPECT_THROW((InputPinController{board, pins, SETTLE, NO_ROW_SETTLE}), std::out_of_range);
}

// A harness slower than the settle time reads the switch addressed before (a ghost, or a
// closure missed); a longer settle, or a row's own extra settle, reads the right one.
TEST_F(InputPinControllerTest, ASettleShorterThanTheHarnessReadsTheSwitchAddressedBefore) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds row_settle;
        uint8_t before;  // read first
        unsigned slower;
        bool reads_closed;
    };
    const std::vector<Case> cases = {
        {"a column change, the settle too short", 0ns, 9, 1, false},
        {"a column change, ten times the settle", 0ns, 9, 10, true},
        {"a row change, the settle too short", 0ns, 2, 1, false},
        {"a row change with its extra settle", 4us, 2, 1, true},
        {"a column change: no extra settle", 4us, 9, 1, false},
    };
    board->set_settle_lag(3us);
    board->set_switch(10, true);  // row 1, column 2
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputPinController controller(board, matrix_pins(), SETTLE, c.row_settle);
        controller.read_data(c.before, 10);
        EXPECT_EQ(controller.read_data(10, c.slower), c.reads_closed);
    }
}

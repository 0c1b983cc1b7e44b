/*
 * Checks what a caller can rely on from the simulated board: the text printed for an operation,
 * the levels, modes and switches it keeps, and its behaviour when an expander stops answering or
 * is held in reset. The fixture's tests act through a PinController or on the board itself, then
 * compare the printed lines or the board's state. Printing is on when a fixture test starts, and
 * the tests that look at state switch it off first. The fault and reset tests build their own
 * board or chip model, because the log sink and the reset pin are given at construction.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PinController.h"
#include "gpio/i2c/ExpanderModel.h"
#include "gpio/i2c/Mcp23017.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "tiltor/gpio/Boards.h"
#include "tiltor/gpio/SimulatedBoard.h"

using tiltor_driver::PinController;
using tiltor_driver::gpio::PinMode;
using tiltor_driver::gpio::SimulatedBoard;
using tiltor_driver::gpio::i2c::Mcp23017;
using tiltor_test::stdout_lines;

namespace {

// GoogleTest builds a new fixture for each test, so no pin, switch or expander carries over from
// one test to the next.
class SimulatedBoardTest : public testing::Test {
protected:
    SimulatedBoardTest() { board->set_logging(true); }

    const std::shared_ptr<SimulatedBoard> board = std::make_shared<SimulatedBoard>();
    // Must stay below board: members are initialized in declaration order, and this one is built
    // from that pointer.
    const PinController pins{board};
};

}  // namespace

TEST_F(SimulatedBoardTest, EachOperationPrintsItsExactLine) {
    struct Case {
        // Held as a callable so that the operation runs inside stdout_lines, while output is being
        // captured, and not when the table is built.
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    // With base 250 the offsets give 250 + 3 = 253 and 250 + 10 = 260, which wraps at 256 to pin
    // 4. The line for 253 comes first because the entries are visited in key order, "a" before
    // "b", not in the order written here.
    PinController::PinMap map{{"b", 10}, {"a", 3}};
    const std::vector<Case> cases = {
        {[&] { board->claim({}); }, {"WiringPiSetup() called"}},
        {[&] { pins.initialize_input_pin(5); }, {"Set pin 5 into mode 0"}},
        {[&] { pins.initialize_output_pin(5); }, {"Set pin 5 into mode 1"}},
        {[&] { pins.write_pin(17, true); }, {"Writing pin 17 with value 1"}},
        {[&] { pins.write_pin(17, false); }, {"Writing pin 17 with value 0"}},
        {[&] { pins.read_pin(200); }, {"Reading pin 200"}},
        {[&] { pins.initialize_port_expander(33, 81); },
         {"mcp23017Setup called with pinBase 81 and i2cAddress 33"}},
        {[&] { pins.initialize_pins_output(250, map.begin(), map.end()); },
         {"Set pin 253 into mode 1", "Set pin 4 into mode 1"}},
        {[&] { pins.initialize_pins_output(0, map.end(), map.end()); }, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A callable has no printable form, so the index is what tells which case failed.
        SCOPED_TRACE(i);
        EXPECT_EQ(stdout_lines(cases[i].call), cases[i].lines);
    }
}

TEST_F(SimulatedBoardTest, ReadPinIsActiveLow) {
    board->set_logging(false);
    pins.initialize_input_pin(7);
    // Sets the raw electrical level, and read_pin inverts it: 0 reads as true, 1 as false.
    board->set_input_level(7, 0);
    EXPECT_TRUE(pins.read_pin(7));
    board->set_input_level(7, 1);
    EXPECT_FALSE(pins.read_pin(7));
}

TEST_F(SimulatedBoardTest, LinesStayWholeWhenThreadsPrintAtOnce) {
    std::vector<std::string> lines = stdout_lines([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads already run; a
            // reference would let two threads write the same pin.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) pins.write_pin(100 + t, i % 2);
            });
        }
        // Joined inside the captured call, so that all 800 lines are printed before the capture
        // ends. Destroying a thread that is still joinable would also end the process.
        for (auto& t : threads) t.join();
    });
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        // Pins 100 to 103 all have three digits, so each whole line, such as "Writing pin 103 with
        // value 1", is 28 characters. Text from two threads mixed into one line would break the
        // prefix or the length.
        ASSERT_TRUE(line.rfind("Writing pin 10", 0) == 0 && line.size() == 28) << line;
    }
}

TEST_F(SimulatedBoardTest, KeepsModesAndLevels) {
    board->set_logging(false);
    pins.initialize_output_pin(17);
    pins.write_pin(17, true);
    EXPECT_EQ(board->level(17), 1);
    EXPECT_FALSE(pins.read_pin(17));  // an output reads back its own level
    pins.write_pin(17, false);
    EXPECT_TRUE(pins.read_pin(17));
    pins.initialize_input_pin(4);
    EXPECT_FALSE(pins.read_pin(4));  // inputs are high (inactive) by default

    auto all = board->pins();
    // The two pins used above and no others: the map does not list a default entry for every
    // possible pin. The levels in it are raw, so pin 17 shows 0 although read_pin just returned
    // true.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(17).mode, PinMode::output);
    EXPECT_EQ(all.at(17).level, 0);
    EXPECT_EQ(all.at(4).mode, PinMode::input);
    EXPECT_EQ(all.at(4).level, 1);
}

// Each machine has its own board: tests and tools can run several in one process.
TEST_F(SimulatedBoardTest, BoardsShareNoState) {
    board->set_logging(false);
    SimulatedBoard other;
    other.set_logging(false);
    pins.initialize_output_pin(17);
    pins.write_pin(17, true);
    board->set_switch(5, true);
    board->add_expander({100, 32});
    EXPECT_TRUE(other.pins().empty());
    EXPECT_EQ(other.level(17), 1);  // an input of no mode: high, not the other board's output
    EXPECT_TRUE(other.closed_switches().empty());
    EXPECT_TRUE(other.expanders().empty());
}

TEST_F(SimulatedBoardTest, SilentModePrintsNothing) {
    board->set_logging(false);
    EXPECT_TRUE(stdout_lines([&] {
                    pins.write_pin(3, true);
                    pins.read_pin(3);
                }).empty());
}

TEST_F(SimulatedBoardTest, ObserversSeeWritesInOrderOnlyWhileTheyExist) {
    board->set_logging(false);
    pins.write_pin(1, true);
    std::vector<tiltor_test::PinWrite> writes;
    {
        tiltor_test::WriteRecorder recorder(*board);
        pins.write_pin(2, true);
        pins.write_pin(3, false);
        // Taken before the closing brace, which destroys the recorder; the writes to pins 1 and 4
        // fall outside its lifetime and must be absent.
        writes = recorder.writes();
    }
    pins.write_pin(4, true);  // no observer left to call
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].pin, 2);
    EXPECT_EQ(writes[0].value, 1);
    EXPECT_EQ(writes[1].pin, 3);
    EXPECT_EQ(writes[1].value, 0);
}

TEST_F(SimulatedBoardTest, SwitchMatrixOfThePlanDrivesTheDataLine) {
    board->set_logging(false);
    tiltor_driver::gpio::PinPlan plan;
    plan.matrix = tiltor_driver::gpio::SwitchMatrix{{10, 11, 12}, {20, 21, 22}, 30};
    board->claim(plan);
    board->set_switch(10, true);  // row 1, column 2
    // Puts a switch number on the select pins, the upper three bits on 10 to 12 and the lower
    // three on 20 to 22. Switch 10 is binary 001 010: row 1 sets pin 10, column 2 sets pin 21, and
    // the rest are low.
    auto select = [&](int address) {
        for (int bit = 0; bit < 3; ++bit) {
            pins.write_pin(10 + bit, (address >> (bit + 3)) & 1);
            pins.write_pin(20 + bit, (address >> bit) & 1);
        }
    };
    select(10);
    EXPECT_TRUE(pins.read_pin(30));
    // The same row, next column: an open neighbour must leave the data line high, so a closed
    // switch does not show through the whole row.
    select(11);
    EXPECT_FALSE(pins.read_pin(30));
    EXPECT_EQ(board->closed_switches(), std::vector<int>{10});
    // Six select bits address switches 0 to 63, so 64 is the first number refused.
    EXPECT_THROW(board->set_switch(64, true), std::out_of_range);
}

TEST(Boards, TheSimulatedBoardIsAlwaysThereAndUnknownNamesAreRefused) {
    const auto names = tiltor_driver::gpio::compiled_boards();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "simulated");
    EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedBoard>(tiltor_driver::gpio::make_board({})));
    try {
        tiltor_driver::gpio::make_board({"relay-card", "", 1, {}, 0, {}});
        // FAIL returns from the test without throwing invalid_argument, so a board that was
        // wrongly made cannot pass for a refusal.
        FAIL() << "not refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("\"relay-card\" is not a board of this build"),
                  std::string::npos)
            << error.what();
    }
    // A cost model belongs to the simulated board: a real board has its real costs.
    try {
        tiltor_driver::gpio::make_board(
            {"gpiod", "", 1, tiltor_driver::gpio::BoardCosts::parse("pi4"), 0, {}});
        FAIL() << "not refused";
    } catch (const std::invalid_argument& error) {
        // Both refusals throw the same type, so only the text shows that the costs were the reason
        // and not the board's name.
        EXPECT_NE(std::string(error.what()).find("board-costs models a Pi on the simulated board"),
                  std::string::npos)
            << error.what();
    }
}

// A wired switch follows its output pin, on the Pi's pins as on an expander's; unwired it stays.
TEST_F(SimulatedBoardTest, AWiredSwitchIsClosedWhileItsPinIsHigh) {
    board->set_logging(false);
    board->set_mode(30, tiltor_driver::gpio::PinMode::output);
    board->wire(30, 9);
    board->write(30, 1);
    EXPECT_EQ(board->closed_switches(), std::vector<int>{9});
    board->write(30, 0);
    EXPECT_EQ(board->closed_switches(), std::vector<int>{});
    // Unwired while the pin is low and the switch open, so the next high write would close switch
    // 9 if the wire were still there.
    board->wire(30, -1);
    board->write(30, 1);
    EXPECT_EQ(board->closed_switches(), std::vector<int>{});
    EXPECT_THROW(board->wire(30, 64), std::out_of_range);
    EXPECT_THROW(board->wire(256, 1), std::out_of_range);
}

// A coil on a chip that stops answering (NAKs, or transfers that hang until the adapter's
// timeout) is still on when the bus is switched off for it: the model takes no off it did not
// get.
TEST(SimulatedBoardFaults, ACoilOnAChipThatStopsAnsweringSwitchesTheBusOff) {
    struct Case {
        const char* name;
        // Both ways to fail share this signature, so one body tests them both.
        void (SimulatedBoard::*fault)(int, std::chrono::milliseconds);
    };
    for (const Case& c : {Case{"NAKs", &SimulatedBoard::fail_expander},
                          Case{"hung transfers", &SimulatedBoard::hang_expander}}) {
        SCOPED_TRACE(c.name);
        const auto said = std::make_shared<tiltor_test::CapturingLog>();
        const auto board = std::dynamic_pointer_cast<SimulatedBoard>(
            tiltor_driver::gpio::make_board({}, said));  // the bus's lines to the sink given
        board->set_logging(false);
        board->add_expander({100, 32});
        board->set_mode(102, PinMode::output);
        // Switched on while the chip still answers; the fault has to come after this write, or
        // there would be no coil left on to report.
        board->write(102, 1, tiltor_driver::gpio::Load::coil);
        ASSERT_EQ(board->level(102), 1);
        ((*board).*c.fault)(32, std::chrono::seconds(30));  // past the test: nothing waits for it
        const tiltor_driver::gpio::PinLevel off{102, 0};
        board->post_all(&off, 1, tiltor_driver::gpio::Load::coil);
        // The off is only posted, so its failure turns up later in the statistics and has to be
        // polled for. The chip stays faulty for 30 s, far beyond the 20 ms limit, so it cannot
        // recover and take the off in time.
        const bool faulted =
            tiltor_test::wait_until([&] { return !board->bus_statistics().at(0).fault.empty(); });
        ASSERT_TRUE(faulted) << testing::PrintToString(said->texts());
        EXPECT_NE(board->bus_statistics().at(0).fault.find(
                      "did not take a coil's switching off within 20 ms"),
                  std::string::npos);
        EXPECT_TRUE(said->wait_for("every output of the bus switched off"));
        EXPECT_EQ(board->level(102), 1) << "the chip never got the off";
    }
}

// A chip whose RESET is low is in its power-on state and acknowledges nothing, as the device.
TEST(ExpanderModelReset, WhileTheResetLineIsLowEveryChipIsAtPowerOnAndAnswersNothing) {
    tiltor_driver::gpio::i2c::ExpanderModel model(nullptr);
    model.add_chip(0x20);
    model.write_register(0x20, Mcp23017::IODIRA, 0x00);
    // Both registers now differ from their power-on values, 0xFF for IODIRA and 0x00 for OLATA, so
    // the reads after the reset prove that they were restored.
    model.write_register(0x20, Mcp23017::OLATA, 0x81);
    model.set_reset_line(false);
    EXPECT_THROW(model.read_register(0x20, Mcp23017::OLATA), std::runtime_error);
    EXPECT_THROW(model.write_register(0x20, Mcp23017::OLATA, 0x01), std::runtime_error);
    // Raising the line brings the answers back but not the old contents, and the 0x01 refused
    // during the reset has left no trace.
    model.set_reset_line(true);
    EXPECT_EQ(model.read_register(0x20, Mcp23017::OLATA), 0x00);
    EXPECT_EQ(model.read_register(0x20, Mcp23017::IODIRA), 0xFF);
}

// The expanders' RESET pin: low from power-on, high from the claim, high through a hold (the
// latches can still be written low), low again last at the release.
TEST(SimulatedBoardReset, TheResetPinHoldsTheModelChipsFromPowerOnUntilTheClaimAndAfterTheRelease) {
    constexpr int RESET_PIN = 26, BASE = 100;
    SimulatedBoard board(0, {-1, RESET_PIN});
    board.set_logging(false);
    // The claim raises RESET, so it comes before the expander's pin is set up and written.
    board.claim({});
    board.add_expander({BASE, 0x20});
    board.set_mode(BASE, PinMode::output);
    EXPECT_EQ(board.level(RESET_PIN), 1);
    board.write(BASE, 1);
    EXPECT_EQ(board.level(BASE), 1);
    board.hold_low();
    EXPECT_EQ(board.level(RESET_PIN), 1);
    board.write(BASE, 1);  // held low: written low, and acknowledged
    EXPECT_EQ(board.level(BASE), 0);
    board.release();
    EXPECT_EQ(board.level(RESET_PIN), 0);
    // The pin was made an output above; with RESET low its chip is back at power-on, where every
    // pin is an input.
    EXPECT_EQ(board.pins().at(BASE).mode, PinMode::input);
}

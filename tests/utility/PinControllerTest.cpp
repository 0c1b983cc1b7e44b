/*
 * Tests PinController through the simulated wiringPi board: the lines it prints, the modes and
 * levels it leaves, and its behaviour when threads call it at once. The simulation's state is
 * shared by the whole process, so the fixture resets it and turns logging on before each test.
 * Calls under test go through PinController, while the simulation's own functions set inputs and
 * inspect results. Several tests that look only at state switch logging off first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PinController.h"
#include "support/Capture.h"
#include "utility/wiringPiTesting.h"

using tiltor_driver::PinController;
using tiltor_test::stdout_lines;
namespace sim = tiltor_driver::utility::simulation;

namespace {

class PinControllerTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::set_logging(true);
    }
    // Logging outlives the fixture, so it is switched off here to keep simulation lines out of
    // later tests' output.
    void TearDown() override { sim::set_logging(false); }
};

}  // namespace

TEST_F(PinControllerTest, EachOperationPrintsItsExactLine) {
    struct Case {
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    // Listed out of order on purpose: the expected lines begin with "a", so iteration goes by key.
    // From base 250 the pins are 253 and 260, and 260 wraps to 4 in eight bits.
    PinController::PinMap map{{"b", 10}, {"a", 3}};
    const std::vector<Case> cases = {
        {[] { PinController::initialize_input_pin(5); }, {"Set pin 5 into mode 0"}},
        {[] { PinController::initialize_output_pin(5); }, {"Set pin 5 into mode 1"}},
        {[] { PinController::write_pin(17, true); }, {"Writing pin 17 with value 1"}},
        {[] { PinController::write_pin(17, false); }, {"Writing pin 17 with value 0"}},
        {[] { PinController::read_pin(200); }, {"Reading pin 200"}},
        {[] { PinController().initialize_port_expander(33, 81); },
         {"mcp23017Setup called with pinBase 81 and i2cAddress 33"}},
        {[&] { PinController::initialize_pins_output(250, map.begin(), map.end()); },
         {"Set pin 253 into mode 1", "Set pin 4 into mode 1"}},
        {[&] { PinController::initialize_pins_output(0, map.end(), map.end()); }, {}},
    };
    // The expander case constructs a controller of its own and expects no set-up line, so set-up
    // must already have happened.
    PinController first;  // the set-up line is printed here, once, before the cases
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stdout_lines(cases[i].call), cases[i].lines);
    }
}

TEST_F(PinControllerTest, ReadPinIsActiveLow) {
    PinController::initialize_input_pin(7);
    // The raw level is the reverse of the result: 0 reads as true, 1 as false.
    sim::set_input_level(7, 0);
    EXPECT_TRUE(PinController::read_pin(7));
    sim::set_input_level(7, 1);
    EXPECT_FALSE(PinController::read_pin(7));
}

TEST_F(PinControllerTest, SetupRunsOnceUnderConcurrentConstruction) {
    sim::set_logging(false);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            // Eight threads build 400 controllers between them, racing for the set-up that exactly
            // one may run.
            for (int j = 0; j < 50; ++j) PinController controller;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sim::setup_calls(), 1);
}

TEST_F(PinControllerTest, LinesStayWholeWhenThreadsPrintAtOnce) {
    std::vector<std::string> lines = stdout_lines([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                // Pins 100 to 103 and values 0 and 1 keep every line the same length, which the
                // check below relies on.
                for (int i = 0; i < 200; ++i) PinController::write_pin(100 + t, i % 2);
            });
        }
        for (auto& t : threads) t.join();
    });
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        // "Writing pin 100 with value 0" has 28 characters; a line torn or mixed with another
        // fails on its start or its length.
        ASSERT_TRUE(line.rfind("Writing pin 10", 0) == 0 && line.size() == 28) << line;
    }
}

TEST_F(PinControllerTest, SimulatedBoardKeepsModesAndLevels) {
    sim::set_logging(false);
    PinController::initialize_output_pin(17);
    PinController::write_pin(17, true);
    EXPECT_EQ(sim::level(17), 1);
    EXPECT_FALSE(PinController::read_pin(17));  // an output reads back its own level
    PinController::write_pin(17, false);
    EXPECT_TRUE(PinController::read_pin(17));
    PinController::initialize_input_pin(4);
    EXPECT_FALSE(PinController::read_pin(4));  // inputs are high (inactive) by default

    auto pins = sim::pins();
    // Only the two pins used since the reset are listed.
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins.at(17).mode, sim::Mode::output);
    EXPECT_EQ(pins.at(17).level, 0);
    EXPECT_EQ(pins.at(4).mode, sim::Mode::input);
    EXPECT_EQ(pins.at(4).level, 1);
}

TEST_F(PinControllerTest, SilentModePrintsNothing) {
    sim::set_logging(false);
    EXPECT_TRUE(stdout_lines([] {
                    PinController::write_pin(3, true);
                    PinController::read_pin(3);
                }).empty());
}

TEST_F(PinControllerTest, RecorderSeesWritesInOrderOnlyWhileItExists) {
    sim::set_logging(false);
    PinController::write_pin(1, true);
    std::vector<sim::PinWrite> writes;
    {
        sim::WriteRecorder recorder;
        PinController::write_pin(2, true);
        PinController::write_pin(3, false);
        writes = recorder.writes();
    }
    // The write to pin 1 came before the recorder existed and must not appear.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].pin, 2);
    EXPECT_EQ(writes[0].value, 1);
    EXPECT_EQ(writes[1].pin, 3);
    EXPECT_LT(writes[0].sequence, writes[1].sequence);
}

TEST_F(PinControllerTest, SwitchMatrixDataLineFollowsSelectLines) {
    sim::set_logging(false);
    sim::wire_switch_matrix({{10, 11, 12}, {20, 21, 22}, 30});
    sim::set_switch(10, true);  // row 1, column 2
    // Puts the upper three bits of the address on the row lines and the lower three on the column
    // lines, lowest bit first. Address 10 is 001 010: pin 10 high for row 1, pin 21 high for
    // column 2.
    auto select = [](int address) {
        for (int bit = 0; bit < 3; ++bit) {
            PinController::write_pin(10 + bit, (address >> (bit + 3)) & 1);
            PinController::write_pin(20 + bit, (address >> bit) & 1);
        }
    };
    select(10);
    EXPECT_TRUE(PinController::read_pin(30));
    // The neighbour in the same row, column 3, differs only in pin 20; its switch is open, so the
    // data line reads inactive.
    select(11);
    EXPECT_FALSE(PinController::read_pin(30));
    EXPECT_EQ(sim::closed_switches(), std::vector<int>{10});
    // Three row and three column bits give addresses 0 to 63, so 64 is the first one outside.
    EXPECT_THROW(sim::set_switch(64, true), std::out_of_range);
}

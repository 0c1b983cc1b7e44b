// The machine's end: whatever was on, shutdown() leaves every output low and no rule or
// watchdog able to act again.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "gpio/SimulatedBoard.h"
#include "networking/machine/Machine.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/Documents.h"

using namespace tiltor_driver;
using tiltor_driver::networking::Machine;
using tiltor_test::wait_until;

namespace {

// Outhole (switch 12) holds the flipper relay Left (pin 103).
const std::string RULES =
    R"({"rules": [{"name": "flip", "switch": "Outhole", "hold": "Left", "enabled": true}]})";

class MachineTest : public testing::Test {
protected:
    MachineTest() {
        std::istringstream pins(tiltor_test::INPUT_PINS), matrix(tiltor_test::MATRIX),
            solenoids(tiltor_test::SOLENOIDS), lamps(tiltor_test::LAMPS),
            sounds(tiltor_test::SOUNDS), displays(tiltor_test::DISPLAYS), rules(RULES);
        Drivers drivers = get_Drivers(pins, matrix, solenoids, lamps, sounds, displays, {}, board);
        auto engine = rules::get_RuleEngine(rules, drivers.input, drivers.output);
        machine = std::make_unique<Machine>(board, std::move(drivers), std::move(engine));
    }

    // The outputs that are high; the matrix's select lines (1 to 6) too, unless left out
    // while the scanner drives them.
    std::vector<int> high_outputs(bool select_lines = true) const {
        std::vector<int> high;
        for (const auto& [pin, state] : board->pins()) {
            const bool select_line = pin >= 1 && pin <= 6;
            if (state.mode == gpio::PinMode::output && state.level == 1 &&
                (select_lines || !select_line)) {
                high.push_back(pin);
            }
        }
        return high;
    }

    // Closes the switch and waits until a whole scan pass has followed its acceptance: the
    // pass in which a rule acts on it.
    void close_and_settle(int address, const std::string& name) {
        board->set_switch(address, true);
        ASSERT_TRUE(wait_until([&] {
            for (const auto& state : machine->input()->get_switches())
                if (state.name == name) return state.closed;
            return false;
        }));
        const uint64_t passes = machine->input()->get_scan_statistics().passes;
        ASSERT_TRUE(wait_until(
            [&] { return machine->input()->get_scan_statistics().passes > passes + 1; }));
    }

    tiltor_test::TemporaryDirectory directory;  // driver.log goes here
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    std::unique_ptr<Machine> machine;
};

}  // namespace

TEST_F(MachineTest, ShutdownLeavesEveryOutputLowAndTheRulesDisabled) {
    auto output = machine->output();
    output->get_lamp("a").value()->activate();
    output->get_solenoid("Outhole").value()->trigger();
    output->get_sound("Bell").value()->play();
    // A play presents its sound on a thread of its own: wait until it has (pin 121), so that
    // the shutdown finds it playing.
    ASSERT_TRUE(wait_until([&] { return board->level(121) == 1; }));
    close_and_settle(12, "Outhole");
    // The relay hangs on an expander: the rules' bus thread switches it.
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 1; })) << "the rule holds the relay";
    ASSERT_FALSE(high_outputs(false).empty());

    machine->shutdown();
    // The matrix's select lines too: the scanner has stopped and left them low.
    EXPECT_EQ(high_outputs(), std::vector<int>{});
    const uint64_t passes = machine->input()->get_scan_statistics().passes;
    board->set_switch(12, false);
    board->set_switch(12, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // ten periods: no pass comes
    EXPECT_EQ(machine->input()->get_scan_statistics().passes, passes);
    for (const auto& rule : machine->rules()->get_rules()) EXPECT_FALSE(rule.enabled) << rule.name;
    EXPECT_EQ(board->level(103), 0);
    machine->shutdown();  // a second call does nothing
    EXPECT_EQ(high_outputs(), std::vector<int>{});
}

TEST_F(MachineTest, TheWatchdogReleasesTheRelaysAndDisablesTheRules) {
    std::atomic<int> expiries{0};
    machine->start_watchdog(std::chrono::milliseconds(30), [&] { ++expiries; });
    machine->output()->get_flipper("Left").value()->activate();
    ASSERT_TRUE(wait_until([&] { return expiries > 0; }));
    EXPECT_EQ(board->level(103), 0);
    close_and_settle(12, "Outhole");
    EXPECT_EQ(board->level(103), 0) << "a rule acted after the watchdog disabled them";
}

TEST_F(MachineTest, NothingOfTheWatchdogActsAfterShutdown) {
    std::atomic<int> expiries{0};
    machine->start_watchdog(std::chrono::milliseconds(10), [&] { ++expiries; });
    machine->shutdown();
    const int at_shutdown = expiries;
    // The watchdog's thread is joined by now: however long one waits, nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(expiries, at_shutdown);
}

// A stop switches the outputs off before the commands still running have ended: whatever they
// still ask, on the Pi's pins or an expander's, stays off; the scanner goes on meanwhile.
TEST_F(MachineTest, AfterSwitchOffNoCommandSwitchesAnOutputOnAgain) {
    auto output = machine->output();
    output->get_lamp("a").value()->activate();
    output->get_flipper("Left").value()->activate();
    machine->switch_off();
    EXPECT_EQ(high_outputs(false), std::vector<int>{});

    output->get_lamp("a").value()->activate();  // pin 84, on an expander
    output->get_lamp("c").value()->activate();  // pin 17, the Pi's
    output->get_flipper("Left").value()->activate();
    output->get_solenoid("Outhole").value()->trigger();
    EXPECT_EQ(high_outputs(false), std::vector<int>{});
    const uint64_t passes = machine->input()->get_scan_statistics().passes;
    EXPECT_TRUE(
        wait_until([&] { return machine->input()->get_scan_statistics().passes > passes; }));
}

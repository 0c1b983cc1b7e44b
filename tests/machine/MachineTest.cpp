// The machine's end: whatever was on, shutdown() leaves every output low and no rule or
// watchdog able to act again.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/TestMachine.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/machine/Machine.h"

using namespace tiltor_driver;
using tiltor_driver::machine::Machine;
using tiltor_test::wait_until;

namespace {

// Outhole (switch 12) holds the flipper relay Left (pin 103).
const std::string RULES =
    R"({"rules": [{"name": "flip", "switch": "Outhole", "hold": "Left", "enabled": true}]})";

class MachineTest : public testing::Test {
protected:
    MachineTest() {
        machine::Options options;
        options.reports = reports;
        machine = std::make_unique<Machine>(tiltor_test::write_documents(directory, RULES), board,
                                            options);
    }

    void run(const std::string& kind, const std::string& item, const std::string& action) {
        EXPECT_TRUE(machine->execute({kind, item, action, ""}).done()) << kind << " " << item;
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
            for (const auto& state : machine->switch_events()->get_switches())
                if (state.name == name) return state.closed;
            return false;
        }));
        const uint64_t passes = machine->switch_events()->get_scan_statistics().passes;
        ASSERT_TRUE(wait_until(
            [&] { return machine->switch_events()->get_scan_statistics().passes > passes + 1; }));
    }

    tiltor_test::TemporaryDirectory directory;  // driver.log goes here
    const std::shared_ptr<tiltor_test::CapturingLog> reports =
        std::make_shared<tiltor_test::CapturingLog>();
    size_t expiries() const { return reports->count("Watchdog:"); }  // of the watchdog
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    std::unique_ptr<Machine> machine;
};

}  // namespace

TEST_F(MachineTest, ShutdownLeavesEveryOutputLowAndTheRulesDisabled) {
    run("lamps", "a", "activate");
    run("solenoids", "Outhole", "trigger");
    run("sounds", "Bell", "play");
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
    const uint64_t passes = machine->switch_events()->get_scan_statistics().passes;
    board->set_switch(12, false);
    board->set_switch(12, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // ten periods: no pass comes
    EXPECT_EQ(machine->switch_events()->get_scan_statistics().passes, passes);
    const auto rules = machine->execute({"rules", "", "", ""});
    for (const auto& rule : rules.body.at("rules"))
        EXPECT_FALSE(rule["enabled"].get<bool>()) << rule["name"];
    EXPECT_EQ(board->level(103), 0);
    machine->shutdown();  // a second call does nothing
    EXPECT_EQ(high_outputs(), std::vector<int>{});
}

TEST_F(MachineTest, TheWatchdogReleasesTheRelaysAndDisablesTheRules) {
    // The relay on before the watchdog runs: a command after it expired may switch it on again.
    run("flippers", "Left", "activate");
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    machine->start_watchdog(std::chrono::milliseconds(30));
    ASSERT_TRUE(wait_until([&] { return expiries() > 0; }));
    EXPECT_TRUE(wait_until([&] { return board->level(103) == 0; }));
    close_and_settle(12, "Outhole");
    EXPECT_EQ(board->level(103), 0) << "a rule acted after the watchdog disabled them";
}

TEST_F(MachineTest, NothingOfTheWatchdogActsAfterShutdown) {
    machine->start_watchdog(std::chrono::milliseconds(10));
    machine->shutdown();
    const size_t at_shutdown = expiries();
    // The watchdog's thread is joined by now: however long one waits, nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(expiries(), at_shutdown);
}

// A stop switches the outputs off before the commands still running have ended: whatever they
// still ask, on the Pi's pins or an expander's, stays off; the scanner goes on meanwhile.
TEST_F(MachineTest, AfterSwitchOffNoCommandSwitchesAnOutputOnAgain) {
    run("lamps", "a", "activate");
    run("flippers", "Left", "activate");
    machine->switch_off();
    EXPECT_EQ(high_outputs(false), std::vector<int>{});

    run("lamps", "a", "activate");  // pin 84, on an expander
    run("lamps", "c", "activate");  // pin 17, the Pi's
    run("flippers", "Left", "activate");
    run("solenoids", "Outhole", "trigger");
    EXPECT_EQ(high_outputs(false), std::vector<int>{});
    const uint64_t passes = machine->switch_events()->get_scan_statistics().passes;
    EXPECT_TRUE(wait_until(
        [&] { return machine->switch_events()->get_scan_statistics().passes > passes; }));
}

// The heartbeat's state in the machine's status: off without a pin; with one, beating (or, on a
// host loaded enough to stall a thread, stopped for good with why); off once switched off,
// unless it had stopped.
TEST_F(MachineTest, TheStatusSaysWhetherTheHeartbeatBeats) {
    EXPECT_EQ(machine->status().at("heartbeat"), "off");
    machine::Options options;
    options.board.interlock.heartbeat = 25;
    const auto beating = std::make_shared<gpio::SimulatedBoard>(0, options.board.interlock);
    beating->set_logging(false);
    Machine with_pin(tiltor_test::write_documents(directory, RULES), beating, options);
    const nlohmann::json status = with_pin.status();
    const std::string state = status.at("heartbeat");
    EXPECT_TRUE(state == "beating" || state == "stopped") << state;
    EXPECT_EQ(status.at("heartbeat_stop") == "", state == "beating") << status.dump();
    with_pin.switch_off();
    EXPECT_EQ(with_pin.status().at("heartbeat"), state == "beating" ? "off" : "stopped");
}

// The bring-up check's settle check names the switch that reads otherwise with more settle, and
// the data line's external pull-up, the usual cause.
TEST_F(MachineTest, TheSettleCheckNamesTheSwitchAndTheDataLinesPullUp) {
    board->set_settle_lag(std::chrono::microseconds(3));
    board->set_switch(30, true);  // Twin A
    const auto report = machine->bring_up_check();
    std::string said;
    for (const auto& line : report.switches) said += line + "\n";
    EXPECT_NE(said.find("settle: switch \"Twin A\" reads otherwise with ten times the settle time"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("check the data line's external pull-up"), std::string::npos) << said;
}

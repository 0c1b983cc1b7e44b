#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

#include "rules/RuleEngine.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/Documents.h"
#include "support/RecordingHandler.h"
#include "tiltor/DriverFactory.h"

using namespace tiltor_driver;
using std::string;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;

namespace {

// Switches of the test matrix: Outhole 12, Slingshot 20. Outputs: Kicker coil on pin 102,
// flipper relay Left on 103, lamp "a" on 84.
const string RULES = R"({"rules": [
    {"name": "sling", "switch": "Slingshot", "pulse": "Kicker", "enabled": true},
    {"name": "flip", "switch": "Outhole", "hold": "Left"},
    {"name": "light", "switch": "Outhole", "hold": "a", "enabled": false}]})";

// The simulated board, whose expanders the test can keep from acknowledging anything (a bus
// flooded with coil noise).
class HeldBusBoard : public gpio::SimulatedBoard {
public:
    HeldBusBoard() { set_logging(false); }
    void hold_bus(bool hold) {
        for (const auto& expander : expanders()) {
            fail_expander(expander.i2c_address, std::chrono::milliseconds(hold ? 3600000 : 0));
        }
    }
};

class RuleEngineTest : public testing::Test {
protected:
    const std::shared_ptr<HeldBusBoard> board = std::make_shared<HeldBusBoard>();
    void SetUp() override {
        std::istringstream pins(tiltor_test::INPUT_PINS), matrix(tiltor_test::MATRIX),
            solenoids(tiltor_test::SOLENOIDS), lamps(tiltor_test::LAMPS),
            sounds(tiltor_test::SOUNDS), displays(tiltor_test::DISPLAYS);
        drivers = get_Drivers(pins, matrix, solenoids, lamps, sounds, displays, {}, board, log);
    }

    std::shared_ptr<rules::RuleEngine> engine(const string& document = RULES) {
        std::istringstream stream(document);
        return rules::get_RuleEngine(stream, drivers.input, drivers.output, 0, *log);
    }

    bool wrote(const WriteRecorder& recorder, int pin, int value) {
        return wait_until([&] {
            for (const auto& w : recorder.writes()) {
                if (w.pin == pin && w.value == value) return true;
            }
            return false;
        });
    }

    const std::shared_ptr<tiltor_test::CapturingLog> log =
        std::make_shared<tiltor_test::CapturingLog>();
    Drivers drivers;
};

}  // namespace

TEST_F(RuleEngineTest, ClosurePulsesTheCoilOfAnEnabledRule) {
    auto rules = engine();
    WriteRecorder recorder(*board);
    board->set_switch(20, true);
    EXPECT_TRUE(wrote(recorder, 102, 1));
    EXPECT_TRUE(wrote(recorder, 102, 0));
}

TEST_F(RuleEngineTest, HoldRuleFollowsTheSwitchAndDisablingReleases) {
    auto rules = engine();
    EXPECT_TRUE(rules->set_enabled("flip", true));
    board->set_switch(12, true);
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    board->set_switch(12, false);
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 0; }));
    board->set_switch(12, true);
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    EXPECT_TRUE(rules->set_enabled("flip", false));  // released while the switch stays closed
    EXPECT_EQ(board->level(103), 0);
    EXPECT_TRUE(rules->set_enabled("light", true));  // enabled while closed: on at once
    EXPECT_EQ(board->level(84), 1);
    rules->disable_all();
    EXPECT_EQ(board->level(84), 0);
    for (const auto& rule : rules->get_rules()) EXPECT_FALSE(rule.enabled) << rule.name;
}

TEST_F(RuleEngineTest, DisabledRuleDoesNothing) {
    auto rules = engine();
    EXPECT_TRUE(rules->set_enabled("sling", false));
    EXPECT_FALSE(rules->set_enabled("nosuch", true));
    tiltor_test::RecordingHandler delivered(drivers.input);
    WriteRecorder recorder(*board);
    board->set_switch(20, true);
    board->set_switch(12, true);
    // Rules act before a change is delivered: once both closures are, no rule has acted.
    ASSERT_EQ(delivered.wait_for(2).size(), 2u);
    for (const auto& w : recorder.writes()) EXPECT_NE(w.pin, 102);
    EXPECT_EQ(rules->get_firings(), 0u);
}

// A coil on a Pi line is energised by the scanning thread in the pass that read the closure: the
// last select lines written before the coil's pin are those of the slingshot's switch (address
// 20: row 2, column 4), not of a switch read after it.
TEST_F(RuleEngineTest, ACoilOnAPiLineFiresBeforeTheNextSwitchIsRead) {
    auto rules = engine(
        R"({"rules": [{"name": "kick", "switch": "Slingshot", "pulse": "Outhole", "enabled": true}]})");
    WriteRecorder recorder(*board);
    board->set_switch(20, true);
    ASSERT_TRUE(wrote(recorder, 8, 1));
    const auto writes = recorder.writes();
    const auto coil = std::find_if(writes.begin(), writes.end(),
                                   [&](const tiltor_test::PinWrite& w) { return w.pin == 8; });
    // The select lines' levels at the coil's write. The scanner writes a select line only when
    // it changes: a line not written before the coil but written after had the other level; one
    // not written at all has the level it has now.
    std::map<int, int> select;
    for (int pin = 1; pin <= 6; ++pin) {
        const auto before =
            std::find_if(std::make_reverse_iterator(coil), writes.rend(),
                         [&](const tiltor_test::PinWrite& w) { return w.pin == pin; });
        const auto after = std::find_if(
            coil, writes.end(), [&](const tiltor_test::PinWrite& w) { return w.pin == pin; });
        select[pin] = before != writes.rend() ? before->value
                      : after != writes.end() ? 1 - after->value
                                              : board->level(pin);
    }
    const int row = select[1] | select[2] << 1 | select[3] << 2;
    const int column = select[4] | select[5] << 1 | select[6] << 2;
    EXPECT_EQ(row * 8 + column, 20);
    EXPECT_TRUE(wait_until([&] { return rules->get_firings() == 1; }));
}

// A coil on an expander is only stated to the bus's owner: while the bus carries nothing the
// scanner goes on reading switches, and the coil fires once the bus answers again.
TEST_F(RuleEngineTest, TheScannerNeverWaitsForTheBus) {
    auto rules = engine();
    board->hold_bus(true);
    struct Release {  // before the engine's bus thread is joined, whatever happens
        HeldBusBoard& board;
        ~Release() { board.hold_bus(false); }
    } release{*board};
    board->set_switch(20, true);
    ASSERT_TRUE(wait_until([&] { return rules->get_firings() == 1; }));
    const uint64_t passes = drivers.input->get_scan_statistics().passes;
    EXPECT_TRUE(
        wait_until([&] { return drivers.input->get_scan_statistics().passes > passes + 50; }));
    EXPECT_EQ(board->level(102), 0);  // not yet: the bus is held
    board->hold_bus(false);
    // A pulse the bus could not start within its length is dropped, not fired late: the next
    // closure fires.
    const auto kicker = drivers.output->get_solenoid("Kicker").value();
    board->set_switch(20, false);
    // The release read by the scanner, or the closure below would be no change to it.
    ASSERT_TRUE(wait_until([&] {
        const auto states = drivers.input->get_switches();
        return std::none_of(states.begin(), states.end(),
                            [](const auto& state) { return state.address == 20 && state.closed; });
    }));
    ASSERT_TRUE(wait_until([&] { return !kicker->is_busy(); }));
    const auto before = board->last_rise(102);
    board->set_switch(20, true);
    EXPECT_TRUE(wait_until([&] { return board->last_rise(102) > before; }));
}

// A rule set at run time (an MPF hardware rule) on an output the document's rules drive: they
// step aside, so one closure fires the coil once, and come back when it goes. A hold rule lets
// go of its relay for the new rule, which takes it as the switch stands.
TEST_F(RuleEngineTest, DocumentRulesStepAsideForARunTimeRuleOnTheirOutput) {
    auto rules = engine();
    ASSERT_TRUE(rules->set_enabled("flip", true));
    board->set_switch(12, true);
    ASSERT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    auto kicker = drivers.output->get_solenoid("Kicker").value();
    rules::RuleTarget pulse;
    pulse.pulse = kicker;
    rules->set_rule("mpf coil 0", "Slingshot", 20, pulse);
    rules::RuleTarget relay;
    relay.hold_flipper = drivers.output->get_flipper("Left").value();
    rules->set_rule("mpf coil 2", "Twin A", 30, relay);  // Twin A is open: the relay lets go
    EXPECT_EQ(board->level(103), 0);
    auto aside = [&] {
        std::map<string, string> found;
        for (const auto& rule : rules->get_rules()) found[rule.name] = rule.stepped_aside_for;
        return found;
    };
    const std::map<string, string> expected = {{"flip", "mpf coil 2"},
                                               {"light", ""},
                                               {"mpf coil 0", ""},
                                               {"mpf coil 2", ""},
                                               {"sling", "mpf coil 0"}};
    EXPECT_EQ(aside(), expected);

    WriteRecorder recorder(*board);
    const uint64_t firings = rules->get_firings();
    board->set_switch(20, true);
    ASSERT_TRUE(wait_until([&] { return rules->get_firings() == firings + 1; }));
    ASSERT_TRUE(wrote(recorder, 102, 0));          // the pulse has ended
    EXPECT_EQ(rules->get_firings(), firings + 1);  // both rules would act in the same pass
    int rises = 0;
    for (const auto& w : recorder.writes()) rises += w.pin == 102 && w.value == 1;
    EXPECT_EQ(rises, 1);

    EXPECT_TRUE(rules->remove_rule("mpf coil 2"));  // the document's hold rule is back
    EXPECT_EQ(board->level(103), 1);
    EXPECT_TRUE(rules->remove_rule("mpf coil 0"));
    EXPECT_EQ(aside().at("sling"), "");
}

namespace {

// Runs its hook once, inside the first "steps aside" line's writing: a journal that keeps it
// waiting.
class SteppingAsideLines final : public tiltor_driver::utility::Log {
public:
    std::function<void()> hook;
    void write(tiltor_driver::utility::Severity, const std::string&,
               const std::string& text) override {
        if (text.find("steps aside") == string::npos) return;
        if (auto run = std::exchange(hook, nullptr)) run();
    }
};

}  // namespace

// A change of the rules says what steps aside once it has let go of the rules' lock: the
// scanner takes that lock, and a line kept waiting must not keep a closure from firing.
TEST_F(RuleEngineTest, SteppingAsideIsSaidWithoutHoldingUpTheScanner) {
    SteppingAsideLines lines;
    std::istringstream document(RULES);
    auto rules = rules::get_RuleEngine(document, drivers.input, drivers.output, 0, lines);
    bool fired = false;
    lines.hook = [&] {
        board->set_switch(20, true);
        fired = wait_until([&] { return rules->get_firings() == 1; }, std::chrono::seconds(60));
    };
    rules::RuleTarget pulse;
    pulse.pulse = drivers.output->get_solenoid("Kicker").value();
    rules->set_rule("mpf coil 0", "Slingshot", 20, pulse);
    EXPECT_EQ(lines.hook, nullptr);  // it was said
    EXPECT_TRUE(fired);
}

TEST_F(RuleEngineTest, RulesAreListedByNameWithTheirTargets) {
    auto rules = engine();
    const auto states = rules->get_rules();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].name, "flip");
    EXPECT_EQ(states[0].action, "hold");
    EXPECT_EQ(states[0].target, "Left");
    EXPECT_FALSE(states[0].enabled);  // "enabled" left out
    EXPECT_EQ(states[2].name, "sling");
    EXPECT_EQ(states[2].switch_name, "Slingshot");
    EXPECT_EQ(states[2].action, "pulse");
    EXPECT_TRUE(states[2].enabled);
}

TEST_F(RuleEngineTest, FaultsNameTheRuleAndTheKey) {
    struct Case {
        string rule;
        string item, key, message;
    };
    const std::vector<Case> cases = {
        {R"({"name": "x", "switch": "Nosuch", "pulse": "Kicker"})", R"(rule "x")", "switch",
         R"("Nosuch" names no switch of the matrix)"},
        {R"({"name": "x", "switch": "Outhole", "pulse": "Left"})", R"(rule "x")", "pulse",
         R"("Left" names no solenoid)"},
        {R"({"name": "x", "switch": "Outhole", "hold": "Kicker"})", R"(rule "x")", "hold",
         R"("Kicker" names no flipper relay or lamp)"},
        {R"({"name": "x", "switch": "Outhole", "hold": "a", "pulse": "Kicker"})", R"(rule "x")", "",
         R"(needs either "pulse" or "hold")"},
        {R"({"name": "x", "switch": "Outhole"})", R"(rule "x")", "", R"(needs either)"},
        {R"({"name": "x", "switch": "Outhole", "hold": "a", "enabled": 1})", R"(rule "x")",
         "enabled", "1 is not true or false"},
        {R"({"switch": "Outhole", "hold": "a"})", "rule at index 0", "name", "is missing"},
        {R"({"name": "sling", "switch": "Outhole", "hold": "a"}, {"name": "sling", "switch": "Outhole", "hold": "c"})",
         R"(rule "sling")", "name", "is given to an earlier rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        try {
            engine(R"({"rules": [)" + c.rule + "]}");
            ADD_FAILURE() << "not rejected";
        } catch (const config::ConfigError& error) {
            EXPECT_EQ(error.file(), "rule_config.json");
            EXPECT_EQ(error.item(), c.item);
            EXPECT_EQ(error.key(), c.key);
            EXPECT_NE(string(error.what()).find(c.message), string::npos) << error.what();
        }
    }
}

// "enable" for "enabled" leaves the rule disabled, as the document says, but not unseen.
TEST_F(RuleEngineTest, AMistypedKeyIsWarnedAbout) {
    const auto lines = log->during([&] {
        engine(R"({"rules": [{"name": "x", "switch": "Outhole", "hold": "a", "enable": true}]})");
    });
    const auto warned = std::count_if(lines.begin(), lines.end(), [&](const string& line) {
        return line.find(R"([WARNING])") != string::npos &&
               line.find(R"(rule_config.json: rule "x": enable is not a known key, ignored)") !=
                   string::npos;
    });
    EXPECT_EQ(warned, 1);
}

/*
 * Builds a whole output driver from JSON documents on a simulated board and checks what its
 * commands do to the pins. A test starts from the default documents, changes those it is about and
 * hands them to build(), which passes them to get_OutputDriver() as streams. The effects are then
 * read back as pin levels, as recorded writes or decoded into display text. The display refresh,
 * the pulse timer and the bus owner run on threads of their own, so tests that depend on them wait
 * for a level, a latch count or a round count first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "output/OutputConfiguration.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/DisplayDecoder.h"
#include "support/Documents.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/output/items/SevenDigitDisplay.h"

using namespace tiltor_driver;
using std::string;
using std::chrono::milliseconds;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;

namespace {

// Each member starts as a complete default document, so build({}) gives the standard machine and a
// test overwrites just the documents it needs to differ.
struct Documents {
    string solenoids = tiltor_test::SOLENOIDS;
    string lamps = tiltor_test::LAMPS;
    string sounds = tiltor_test::SOUNDS;
    string displays = tiltor_test::DISPLAYS;
};

// Keeps the order in which the driver lists its items, so comparing the result checks the sorting
// as well as the names.
template <typename T>
std::vector<string> names(const std::vector<std::shared_ptr<T>>& items) {
    std::vector<string> result;
    for (const auto& item : items) result.push_back(item->get_name());
    return result;
}

// Replaces the first occurrence only. The text must contain it: otherwise find() returns npos and
// replace() throws std::out_of_range, so a changed default document fails the test instead of
// leaving it to run unaltered.
void replace_in(string& text, const string& from, const string& to) {
    text.replace(text.find(from), from.size(), to);
}

class OutputDriverTest : public testing::Test {
protected:
    std::shared_ptr<output::OutputDriver> build(const Documents& d) {
        std::istringstream solenoids(d.solenoids), lamps(d.lamps), sounds(d.sounds),
            displays(d.displays);
        return get_OutputDriver(solenoids, lamps, sounds, displays, board);
    }

    // Not const, because the test of the rest times puts a new board here for each case; build()
    // uses whichever board is set when it is called.
    std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    tiltor_test::TemporaryDirectory directory;
};

}  // namespace

TEST_F(OutputDriverTest, ItemsAreListedAndFoundByNameInNameOrder) {
    auto driver = build({});
    EXPECT_EQ(names(driver->get_lamps()), (std::vector<string>{"a", "b", "c"}));
    EXPECT_EQ(names(driver->get_solenoids()), (std::vector<string>{"Kicker", "Outhole"}));
    EXPECT_EQ(names(driver->get_sounds()), std::vector<string>{"Bell"});
    EXPECT_EQ(names(driver->get_flippers()), std::vector<string>{"Left"});
    EXPECT_EQ(driver->get_displays().size(), 2u);
    EXPECT_TRUE(driver->get_lamp("a"));
    // Names are matched with their case: "a" exists and "A" doesn't, just as "left" doesn't find
    // the relay "Left".
    EXPECT_FALSE(driver->get_lamp("A"));
    EXPECT_FALSE(driver->get_solenoid("nosuch"));
    EXPECT_FALSE(driver->get_sound(""));
    EXPECT_FALSE(driver->get_flipper("left"));
    EXPECT_TRUE(driver->get_display(3));
    // Displays are looked up by their own number, not by their place in the list: two exist, yet 2
    // finds nothing while 3 does.
    EXPECT_FALSE(driver->get_display(2));
}

TEST_F(OutputDriverTest, PinsComeFromPinBaseAndAddress) {
    auto driver = build({});
    // Lamps b, a on the expander at 81; c on the Pi's own pin 17.
    for (auto [name, pin] : std::vector<std::pair<string, int>>{{"b", 82}, {"a", 84}, {"c", 17}}) {
        // Base 81 makes pin 82 from address 1 and pin 84 from address 3; lamp c has no expander,
        // so its address 17 is the pin itself.
        SCOPED_TRACE(name);
        driver->get_lamp(name).value()->activate();
        EXPECT_EQ(board->level(pin), 1);
    }
    driver->activate_all_flipper_relays();
    EXPECT_EQ(board->level(103), 1);
    driver->deactivate_all_flipper_relays();
    EXPECT_EQ(board->level(103), 0);
    driver->deactivate_all_lamps();
    EXPECT_EQ(board->level(82) + board->level(84) + board->level(17), 0);
}

TEST_F(OutputDriverTest, LampTestLightsOneLampAtATimeInNameOrder) {
    auto driver = build({});
    // All lamps are lit before the recorder starts, so the final check also shows that the lamp
    // test leaves lamps off that were on before it.
    driver->activate_all_lamps();
    WriteRecorder recorder(*board);
    driver->rotate_all_lamps();
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : recorder.writes()) {
        // Keeps the three lamp pins only, so that writes to other outputs can't disturb the
        // comparison.
        if (w.pin == 82 || w.pin == 84 || w.pin == 17) writes.emplace_back(w.pin, w.value);
    }
    // Order follows the names a, b, c and not the pin numbers, and each lamp goes low before the
    // next goes high.
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{
                          {84, 1}, {84, 0}, {82, 1}, {82, 0}, {17, 1}, {17, 0}}));
    for (const auto& lamp : driver->get_lamps()) EXPECT_FALSE(lamp->is_activated());
}

// Kicker gives its own 25 ms, Outhole takes the document's 30 ms: read as configured, not
// measured (a measured 25 ms pulse would pass with 30 ms too).
TEST_F(OutputDriverTest, SolenoidPulseLengthsComeFromEntryOrDocument) {
    Documents d;
    std::istringstream solenoids(d.solenoids), lamps(d.lamps), sounds(d.sounds),
        displays(d.displays);
    config::PinClaims pins;
    tiltor_test::CapturingLog log;
    // Stops at the configuration: no driver is built and no coil pulsed, so the lengths are
    // compared exactly.
    const auto configuration =
        output::read_output_configuration(solenoids, lamps, sounds, displays, pins, log);
    ASSERT_EQ(configuration.solenoids.size(), 2u);
    EXPECT_EQ(configuration.solenoids[0].name, "Kicker");
    EXPECT_EQ(configuration.solenoids[0].pulse, milliseconds(25));
    EXPECT_EQ(configuration.solenoids[1].name, "Outhole");
    EXPECT_EQ(configuration.solenoids[1].pulse, milliseconds(30));
}

// The rest between two pulses of Outhole (30 ms): its own, the document's, or twice the pulse.
TEST_F(OutputDriverTest, RestComesFromEntryOrDocumentOrIsTwiceThePulse) {
    struct Case {
        // This member brings its comma at the end and own_rest brings it at the front, so that the
        // document stays valid JSON when either is left out.
        string document_rest;  // a member of the document, or empty
        string own_rest;       // a member of the entry, or empty
        milliseconds rest;
    };
    // With neither given, the rest is 2 x 30 = 60 ms; the document's 120 ms replaces that, and the
    // entry's 150 ms wins over the document's 120 ms.
    const std::vector<Case> cases = {
        {"", "", milliseconds(60)},
        {R"("recycle_time_milliseconds": 120,)", "", milliseconds(120)},
        {R"("recycle_time_milliseconds": 120,)", R"(, "recycle_time_milliseconds": 150)",
         milliseconds(150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document_rest + c.own_rest);
        // A fresh board per case, so that no pin state or expander of the case before is carried
        // over.
        board = tiltor_test::quiet_board();
        Documents d;
        d.solenoids = R"({"port_extenders": [], "deactivation_time_milliseconds": 30,)" +
                      c.document_rest + R"("solenoids": [{"name": "Outhole", "address": 8)" +
                      c.own_rest + R"(}], "flippers": []})";
        auto solenoid = build(d)->get_solenoid("Outhole").value();
        WriteRecorder recorder(*board);
        solenoid->trigger();
        // Comes while the first pulse or its rest is still running, so the second pulse has to
        // wait out the full rest.
        solenoid->trigger();
        ASSERT_TRUE(wait_until([&] { return !solenoid->is_busy(); }));
        const auto writes = recorder.writes();
        // Writes to every pin count here, not just the coil's. The displays have no content and
        // the refresh skips such displays, which leaves high, low, high, low: 0 to 1 is the pulse,
        // 1 to 2 the rest.
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_GE(writes[1].time - writes[0].time, milliseconds(30));
        EXPECT_GE(writes[2].time - writes[1].time, c.rest);
    }
}

// The state a stopping server leaves: every output pin low, whatever ran before.
TEST_F(OutputDriverTest, SafeStateEndsPulsesAndSwitchesEverythingOff) {
    Documents d;
    // With their default 30 ms and 25 ms the sound and the coil could end by themselves during the
    // waits below, and the test would then show nothing about switch_to_safe_state().
    replace_in(d.sounds, R"("deactivation_time_milliseconds": 30)",
               R"("deactivation_time_milliseconds": 1000)");
    replace_in(d.solenoids, R"("deactivation_time_milliseconds": 25)",
               R"("deactivation_time_milliseconds": 250)");
    auto driver = build(d);
    driver->activate_all_lamps();
    driver->activate_all_flipper_relays();
    driver->get_sound("Bell").value()->play();
    driver->get_solenoid("Kicker").value()->trigger();
    WriteRecorder recorder(*board);
    driver->get_display(3).value()->write_score(8888888);  // the refresh drives the board's lines
    // The sound is presented on another thread, so play() may return before pin 121 is high.
    ASSERT_TRUE(wait_until([&] { return board->level(121) == 1; }));
    // Eight latches on a display of seven digits mean that the refresh has finished one pass and
    // begun another.
    ASSERT_TRUE(wait_until(
        [&] { return tiltor_test::decode_display_board(recorder.writes()).latches[3] >= 8; }));
    driver->switch_to_safe_state();
    // Read straight after the call, without polling: pulses, relays, lamps and display lines must
    // all be low by the time it returns. Input pins are skipped, as their level isn't the driver's
    // to set.
    for (const auto& [pin, state] : board->pins()) {
        if (state.mode == tiltor_driver::gpio::PinMode::output) {
            EXPECT_EQ(state.level, 0) << "pin " << pin;
        }
    }
}

TEST_F(OutputDriverTest, ScoreOnDisplayThreeDecodesFromTheBoard) {
    auto driver = build({});
    WriteRecorder recorder(*board);
    driver->get_display(3).value()->write_score(42);
    // Fourteen latches are two passes over seven digits, so each position has been written before
    // the text is decoded.
    ASSERT_TRUE(wait_until(
        [&] { return tiltor_test::decode_display_board(recorder.writes()).latches[3] >= 14; }));
    // The score is padded with NULs on the left, which decode as 0; the eighth position is never
    // written on this display and shows as "-".
    EXPECT_EQ(tiltor_test::decode_display_board(recorder.writes()).shown[3], "0000042-");
}

TEST_F(OutputDriverTest, DisplaysSwitchOnWhenBuiltAndOffOnCommand) {
    auto driver = build({});
    EXPECT_EQ(board->level(40), 1);
    EXPECT_TRUE(driver->are_displays_active());
    driver->deactivate_displays();
    EXPECT_EQ(board->level(40), 0);
    EXPECT_FALSE(driver->are_displays_active());
    driver->activate_displays();
    EXPECT_EQ(board->level(40), 1);
    EXPECT_TRUE(driver->are_displays_active());
    driver->switch_to_safe_state();
    // The safe state also updates the flag, so are_displays_active() doesn't go on reporting the
    // state set by activate_displays().
    EXPECT_FALSE(driver->are_displays_active());
}

TEST_F(OutputDriverTest, ExpandersAreRegisteredOncePerDocumentInStepOrder) {
    Documents d;
    const string shared = R"({"name": "x", "i2c_address": 39, "pin_base": 200})";
    d.solenoids = R"({"port_extenders": [)" + shared +
                  R"(], "deactivation_time_milliseconds": 1, "solenoids": [], "flippers": []})";
    d.lamps = R"({"port_extenders": [)" + shared + R"(], "lamps": []})";
    d.sounds =
        R"({"port_extenders": [)" + shared +
        R"(], "fire_pin": {"address": 1}, "deactivation_time_milliseconds": 1, "sounds": []})";
    // The driver is dropped at once; the board keeps the list of expanders set up on it.
    build(d);
    auto setups = board->expanders();
    // The same expander stands in three documents and is set up three times: entries aren't merged
    // across documents.
    ASSERT_EQ(setups.size(), 3u);
    for (const auto& setup : setups) {
        EXPECT_EQ(setup.pin_base, 200);
        EXPECT_EQ(setup.i2c_address, 39);
    }
}

TEST_F(OutputDriverTest, LastExtenderOfANameCountsAndNoExtenderMeansAPinOfThePi) {
    Documents d;
    d.lamps = R"({"port_extenders": [
        {"name": "dup", "i2c_address": 33, "pin_base": 200},
        {"name": "dup", "i2c_address": 36, "pin_base": 220}],
      "lamps": [
        {"name": "last", "address": 1, "extender": "dup"},
        {"name": "pi", "address": 60}]})";
    auto driver = build(d);
    // Lamp "last" gets 220 + 1 = 221 from the second "dup"; the first would have given 201. Lamp
    // "pi" names no extender, so its address 60 is the pin.
    for (const auto& [name, pin] : std::vector<std::pair<string, int>>{{"last", 221}, {"pi", 60}}) {
        SCOPED_TRACE(name);
        driver->get_lamp(name).value()->activate();
        EXPECT_EQ(board->level(pin), 1);
    }
}

// The rounds a watchdog counts go on with nothing to do: the pulse timer's, the display
// refresh's and the bus owner's (a hung one would stand still).
TEST_F(OutputDriverTest, EveryRealTimeThreadsRoundsGoOnWhileIdle) {
    auto driver = build({});
    const uint64_t timer = driver->get_pulse_timer_turns();
    const uint64_t refresh = driver->get_refresh_passes();
    ASSERT_EQ(board->bus_statistics().size(), 1u);
    const uint64_t owner = board->bus_statistics()[0].turns;
    EXPECT_TRUE(wait_until([&] {
        // Two more rounds are asked for, since one may already have been under way when the
        // counter was read; the second must have started afterwards.
        return driver->get_pulse_timer_turns() >= timer + 2 &&
               driver->get_refresh_passes() >= refresh + 2 &&
               board->bus_statistics()[0].turns >= owner + 2;
    }));
}

TEST_F(OutputDriverTest, EmptyListsGiveEmptyMaps) {
    Documents d;
    d.solenoids =
        R"({"port_extenders": [], "deactivation_time_milliseconds": 1, "solenoids": [], "flippers": []})";
    d.lamps = R"({"port_extenders": [], "lamps": []})";
    d.sounds =
        R"({"port_extenders": [], "fire_pin": {"address": 1}, "deactivation_time_milliseconds": 1, "sounds": []})";
    d.displays = "{" + tiltor_test::DISPLAY_BOARD + R"(, "displays": []})";
    auto driver = build(d);
    EXPECT_TRUE(driver->get_lamps().empty());
    // With no lamps the lamp test has nothing to step through and must simply return.
    driver->rotate_all_lamps();
    EXPECT_TRUE(driver->get_displays().empty());
    EXPECT_TRUE(board->expanders().empty());
}

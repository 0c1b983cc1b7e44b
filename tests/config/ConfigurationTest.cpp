/*
 * Builds whole drivers from JSON documents held in memory and checks what the configuration code
 * accepts, refuses and warns about. Tests start from a Machine whose documents are valid, edit
 * their text and build it on a simulated board. A refusal is read from the ConfigError's file,
 * item, key and message, a warning from the captured standard output, and an accepted machine from
 * its drivers and the board's pins. The edits search for literal text, so rewording the shared
 * documents in tiltor_test can break tests here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/Document.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/Documents.h"
#include "tiltor/DriverFactory.h"

using namespace tiltor_driver;
using std::string;

namespace {

// The default initialisers run for each Machine, so an edit made for one case does not reach the
// next. The board is a member so that a test can still look at its pins after build() has thrown.
struct Machine {
    string pins = tiltor_test::INPUT_PINS;
    string matrix = tiltor_test::MATRIX;
    string solenoids = tiltor_test::SOLENOIDS;
    string lamps = tiltor_test::LAMPS;
    string sounds = tiltor_test::SOUNDS;
    string displays = tiltor_test::DISPLAYS;
    std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();

    // Makes new streams on each call, because parsing uses a stream up. The six arguments all have
    // the same type, so a swapped pair would still compile: keep the order pins, matrix,
    // solenoids, lamps, sounds, displays.
    Drivers build() const {
        std::istringstream p(pins), m(matrix), so(solenoids), l(lamps), su(sounds), d(displays);
        return get_Drivers(p, m, so, l, su, d, {}, board);
    }
};

// Replaces the one occurrence of `from` in `text`; fails the test when there is none.
void change(string& text, const string& from, const string& to) {
    // find() stops at the first match, so `from` must carry enough context to hit the intended
    // item. The ASSERT needs a void function and leaves only this helper: the calling test runs on
    // with its text unedited, but is already marked as failed.
    const auto at = text.find(from);
    ASSERT_NE(at, string::npos) << from;
    text.replace(at, from.size(), to);
}

class ConfigurationTest : public testing::Test {
protected:
    // gtest makes a new fixture object for each test, so this lives from just before the test body
    // until just after it.
    tiltor_test::TemporaryDirectory directory;
};

}  // namespace

// The baseline for the edits in the other tests: the unedited documents build, so a refusal
// elsewhere comes from the edit made there.
TEST_F(ConfigurationTest, TheTestMachineBuilds) {
    Drivers drivers = Machine().build();
    EXPECT_TRUE(drivers.output->get_solenoid("Kicker"));
    EXPECT_TRUE(drivers.input->get_event("Outhole"));
}

// Every rejection names file, item and key; nothing is driven before it is raised.
TEST_F(ConfigurationTest, FaultsAreRejectedNamingFileItemAndKey) {
    // `fault` edits one fresh Machine. `file`, `item` and `key` must equal what the error carries,
    // while `message` need only occur in its text. An empty `item` means the fault lies outside
    // any named item, at the top level of the document; an empty `key` means that a whole item or
    // document is wrong.
    struct Case {
        std::function<void(Machine&)> fault;
        string file, item, key, message;
    };
    // Pins are worked out as pin_base + address, and an expander covers 16 pins from its base. So
    // lamp "a" at address 3 on base 253 gives pin 256, one past the last, and base 90 covers
    // 90-105, which meets the 100-115 of the "driver" expander. When an edit causes two faults,
    // the row expects the one that is found first, so reordering the checks can change the
    // expected item.
    const std::vector<Case> cases = {
        {[&](Machine& m) {
             // Changes the Kicker's own 25, not the document-wide 30, so the error names the
             // solenoid. The rows that edit the 30 expect an empty item.
             change(m.solenoids, R"("deactivation_time_milliseconds": 25)",
                    R"("deactivation_time_milliseconds": 300)");
         },
         "solenoid_config.json", R"(solenoid "Kicker")", "deactivation_time_milliseconds",
         "300 is outside 1-255"},
        {[&](Machine& m) {  // the document-wide range: a pulse of 0 would only raise the pin
             change(m.solenoids, R"("deactivation_time_milliseconds": 25)",
                    R"("deactivation_time_milliseconds": 0)");
         },
         "solenoid_config.json", R"(solenoid "Kicker")", "deactivation_time_milliseconds",
         "0 is outside 1-255"},
        {[&](Machine& m) {
             // The comma belongs to the searched text so that the next row can delete the whole
             // entry and still leave well-formed JSON.
             change(m.solenoids, R"("deactivation_time_milliseconds": 30,)",
                    R"("deactivation_time_milliseconds": 100000,)");
         },
         "solenoid_config.json", "", "deactivation_time_milliseconds", "100000 is outside 1-255"},
        {[&](Machine& m) { change(m.solenoids, R"("deactivation_time_milliseconds": 30,)", ""); },
         "solenoid_config.json", "", "deactivation_time_milliseconds", "is missing"},
        {[&](Machine& m) { change(m.solenoids, R"("name": "Outhole",)", R"("name": 5,)"); },
         "solenoid_config.json", "solenoid at index 1", "name", "5 is not a string"},
        {[&](Machine& m) { change(m.lamps, R"("address": 3,)", R"("address": 16,)"); },
         "lamp_config.json", R"(lamp "a")", "address", "16 is outside 0-15"},
        {[&](Machine& m) { change(m.lamps, R"("pin_base": 81)", R"("pin_base": 253)"); },
         "lamp_config.json", R"(lamp "a")", "address",
         "3 on pin base 253 gives pin 256, outside 0-255"},
        {[&](Machine& m) {
             // Misspells only the lamp's reference, so the message quotes "lampz". The later row
             // that renames "port_extenders" breaks the other end of the same link: the reference
             // is intact there, and the message quotes "lamps".
             change(m.lamps, R"("address": 1, "extender": "lamps")",
                    R"("address": 1, "extender": "lampz")");
         },
         "lamp_config.json", R"(lamp "b")", "extender", R"("lampz" names no port extender)"},
        {[&](Machine& m) { change(m.lamps, R"("name": "c")", R"("name": "a")"); },
         "lamp_config.json", R"(lamp "a")", "name", "is given to an earlier lamp"},
        {[&](Machine& m) { change(m.lamps, R"("address": 17)", R"("address": true)"); },
         "lamp_config.json", R"(lamp "c")", "address", "true is not a whole number"},
        {[&](Machine& m) { change(m.lamps, R"("address": 17)", R"("addr": 17)"); },
         "lamp_config.json", R"(lamp "c")", "address", "is missing"},
        {[&](Machine& m) { change(m.lamps, R"("address": 17)", R"("address": 102)"); },
         "lamp_config.json", R"(lamp "c")", "address",
         R"(gives pin 102, which solenoid "Kicker" address (solenoid_config.json) uses already)"},
        {[&](Machine& m) { m.lamps = "[]"; }, "lamp_config.json", "", "",
         "the document is not a JSON object"},
        {[&](Machine& m) { change(m.sounds, R"("id": 7)", R"("id": 4294967296)"); },
         "sound_config.json", R"(sound "Bell")", "id", "4294967296 is outside 0-4294967295"},
        {[&](Machine& m) { change(m.sounds, R"("id": 7)", R"("id": "seven")"); },
         "sound_config.json", R"(sound "Bell")", "id", R"("seven" is not a whole number)"},
        {[&](Machine& m) { change(m.sounds, R"("fire_pin")", R"("fire")"); }, "sound_config.json",
         "", "fire_pin", "is missing"},
        {[&](Machine& m) { change(m.sounds, R"("deactivation_time_milliseconds": 30,)", ""); },
         "sound_config.json", "", "deactivation_time_milliseconds", "is missing"},
        {[&](Machine& m) { change(m.lamps, R"("port_extenders")", R"("extenders")"); },
         "lamp_config.json", R"(lamp "b")", "extender", R"("lamps" names no port extender)"},
        {[&](Machine& m) {
             // Without an extender the address is the pin itself, so fire_pin lands on 40, the
             // display board's `run`. A clash is reported on the item checked second, and the
             // message names the one that had the pin first: here the sound document comes before
             // the display document. The input pins are compared after the lamps, as the row with
             // "data" on 17 shows.
             change(m.sounds, R"("address": 15, "extender": "sound")", R"("address": 40)");
         },
         "display_config.json", "display_board", "run",
         "gives pin 40, which fire_pin address (sound_config.json) uses already"},
        {[&](Machine& m) { change(m.lamps, R"("i2c_address": 33)", R"("i2c_address": 64)"); },
         "lamp_config.json", R"(port extender "lamps")", "i2c_address",
         "64 is no MCP23017 address: its three address pins give 32 to 39"},
        {[&](Machine& m) { change(m.lamps, R"("i2c_address": 33)", R"("i2c_address": 32)"); },
         "lamp_config.json", R"(port extender "lamps")", "i2c_address",
         R"(32 is the expander of port extender "driver" (solenoid_config.json) already, at pin )"
         "base 100: one chip has one pin base"},
        {[&](Machine& m) { change(m.lamps, R"("pin_base": 81)", R"("pin_base": 90)"); },
         "lamp_config.json", R"(port extender "lamps")", "pin_base",
         R"(90 gives pins 90-105, which overlap pins 100-115 of port extender "driver" )"
         "(solenoid_config.json): a pin would land on whichever chip was set up last"},
        {[&](Machine& m) { change(m.lamps, R"("pin_base": 81)", R"("pin_base": 20)"); },
         "lamp_config.json", R"(port extender "lamps")", "pin_base",
         "20 gives pins 20-35, which overlap the Raspberry Pi's own pins (0-31): pin_base must be "
         "32 or more"},
        {[&](Machine& m) {  // lamp "a" would land on pin 8, solenoid "Outhole"'s: the cause first
             change(m.lamps, R"("pin_base": 81)", R"("pin_base": 5)");
         },
         "lamp_config.json", R"(port extender "lamps")", "pin_base",
         "5 gives pins 5-20, which overlap the Raspberry Pi's own pins (0-31): pin_base must be "
         "32 or more"},
        {[&](Machine& m) { change(m.displays, R"("digits": 8)", R"("digits": 9)"); },
         "display_config.json", "display at index 1", "digits", "9 is outside 7-8"},
        {[&](Machine& m) { change(m.displays, R"("address": 3)", R"("address": 7)"); },
         "display_config.json", "display at index 0", "address", "7 is outside 1-5"},
        {[&](Machine& m) { change(m.displays, R"("address": 3)", R"("address": 1)"); },
         "display_config.json", "display at index 1", "address",
         "1 is the select line of an earlier display"},
        {[&](Machine& m) { change(m.displays, R"("3": 43, )", ""); }, "display_config.json",
         "display at index 0", "address",
         R"(3 has no select line: add "3" to display_board.display_select)"},
        {[&](Machine& m) { change(m.displays, R"("display_select")", R"("select")"); },
         "display_config.json", "display_board", "display_select", "is missing"},
        {[&](Machine& m) { change(m.displays, R"("segment_select")", R"("segments")"); },
         "display_config.json", "display_board", "segment_select", "is missing"},
        {[&](Machine& m) { change(m.displays, R"("run": 40)", R"("run": null)"); },
         "display_config.json", "display_board", "run", "null is not a whole number"},
        {[&](Machine& m) { change(m.pins, R"("C":3})", R"("C":110})"); }, "input_config.json",
         "row", "C",
         "pin 110 is on the expander at I2C address 0x20 (pins 100-115): a pass over the matrix "
         "would take ~43 ms over I2C"},
        {[&](Machine& m) { change(m.pins, R"("data":7)", R"("data":90)"); }, "input_config.json",
         "", "data", "pin 90 is on the expander at I2C address 0x21 (pins 81-96)"},
        {[&](Machine& m) { change(m.matrix, R"("address": 12)", R"("address": 64)"); },
         "matrix_config.json", R"(switch "Outhole")", "address", "64 is outside 0-63"},
        {[&](Machine& m) { change(m.matrix, R"("priority": 3)", R"("priority": 2.5)"); },
         "matrix_config.json", R"(switch "Outhole")", "priority", "2.5 is not a whole number"},
        {[&](Machine& m) { change(m.matrix, R"("priority": 3)", R"("priority": -1)"); },
         "matrix_config.json", R"(switch "Outhole")", "priority", "-1 is outside 0-255"},
        {[&](Machine& m) { change(m.matrix, R"("Twin B")", R"("Twin A")"); }, "matrix_config.json",
         R"(switch "Twin A")", "name", "is given to an earlier switch"},
        {[&](Machine& m) { change(m.matrix, R"("address": 31)", R"("address": 30)"); },
         "matrix_config.json", R"(switch "Twin B")", "address",
         R"(30 is the address of switch "Twin A" already: a closure there would come out as both)"},
        {[&](Machine& m) { change(m.matrix, R"("global_bounce_time": 0,)", ""); },
         "matrix_config.json", "", "global_bounce_time", "is missing"},
        {[&](Machine& m) { m.matrix = R"({"global_bounce_time": 1, "input_matrix": [5]})"; },
         "matrix_config.json", "switch at index 0", "", "is not a JSON object"},
        {[&](Machine& m) { change(m.pins, R"("data":7)", R"("data":17)"); }, "input_config.json",
         "", "data", R"(gives pin 17, which lamp "c" address (lamp_config.json) uses already)"},
        {[&](Machine& m) { change(m.pins, R"("C":3})", R"("D":3})"); }, "input_config.json", "row",
         "C", "is missing"},
    };
    // One Machine per case keeps the faults from adding up, and the board starts without pins for
    // the check at the end of the loop.
    for (const auto& c : cases) {
        Machine machine;
        c.fault(machine);
        // Names the case in any failure below, including one raised inside change() when the
        // searched text is not found.
        SCOPED_TRACE(c.file + ": " + c.item + ": " + c.key + " " + c.message);
        try {
            machine.build();
            // Not FAIL(), which would return from the test and skip the remaining cases.
            ADD_FAILURE() << "not rejected";
        } catch (const config::ConfigError& error) {
            EXPECT_EQ(error.file(), c.file);
            EXPECT_EQ(error.item(), c.item);
            EXPECT_EQ(error.key(), c.key);
            EXPECT_NE(string(error.what()).find(c.message), string::npos) << error.what();
        }
        // Faults in the last documents read must also leave the board untouched, so all documents
        // have to be checked before the first pin is set up.
        EXPECT_TRUE(machine.board->pins().empty()) << "a pin was set up before the fault was found";
    }
}

// A board that reaches every pin but 17, and drives nothing.
class BoardWithoutPin17 : public gpio::Board {
public:
    // Refuses the plan before anything is driven. Pin 17 is the address of lamp "c", which has no
    // extender, so it is among the planned outputs. The PinError carries only the pin and a
    // reason; the test below checks that the caller turns it back into document, item and key.
    void claim(const gpio::PinPlan& plan) override {
        for (int pin : plan.outputs) {
            if (pin == 17) throw gpio::PinError(17, "which has no GPIO line on gpiochip9");
        }
    }
    void add_expander(const gpio::Expander&) override { ADD_FAILURE() << "driven"; }
    void set_mode(int, gpio::PinMode) override { ADD_FAILURE() << "driven"; }
    // High is the level of an open switch, so a read would find nothing closed. Reading does not
    // count as driving.
    int read(int) override { return 1; }

protected:
    void drive(const gpio::PinLevel*, size_t, gpio::Load, bool) override {
        ADD_FAILURE() << "driven";
    }
};

TEST_F(ConfigurationTest, APinTheBoardCannotReachNamesItsDocumentItemAndKey) {
    Machine machine;
    // Spelled out instead of calling Machine::build(), which passes its own simulated board.
    std::istringstream p(machine.pins), m(machine.matrix), so(machine.solenoids), l(machine.lamps),
        su(machine.sounds), d(machine.displays);
    try {
        get_Drivers(p, m, so, l, su, d, {}, std::make_shared<BoardWithoutPin17>());
        // FAIL() records the failure and returns; it throws nothing, so the catch below does not
        // see it.
        FAIL() << "not rejected";
    } catch (const config::ConfigError& error) {
        EXPECT_EQ(error.file(), "lamp_config.json");
        EXPECT_EQ(error.item(), R"(lamp "c")");
        EXPECT_EQ(error.key(), "address");
        // The text joins both sources: "gives pin 17" ties the key's value to the pin, and the
        // rest is the reason given by the board.
        EXPECT_NE(string(error.what()).find("gives pin 17, which has no GPIO line on gpiochip9"),
                  string::npos)
            << error.what();
    }
}

TEST_F(ConfigurationTest, MessageIsOneLineNamingFileItemKeyAndValue) {
    Machine machine;
    change(machine.solenoids, R"("deactivation_time_milliseconds": 25)",
           R"("deactivation_time_milliseconds": 300)");
    try {
        machine.build();
        FAIL() << "not rejected";
    } catch (const config::ConfigError& error) {
        // Compares the whole text, which the table above does not: the order file, item, key,
        // value and the separators between them are fixed here.
        EXPECT_STREQ(
            error.what(),
            R"(solenoid_config.json: solenoid "Kicker": deactivation_time_milliseconds 300 is outside 1-255)");
    }
}

// A huge document is refused by its size, before it is parsed item by item.
TEST_F(ConfigurationTest, ADocumentOverItsSizeIsRefusedNamingTheFile) {
    Machine machine;
    // Grows two bytes at a time until it is past twice the limit, so the outcome does not hang on
    // the exact boundary.
    std::string huge = R"({"lamps": [)";
    while (huge.size() <= 2 * config::MOST_DOCUMENT_BYTES) huge += "0,";
    // The last 0 follows the trailing comma, which makes the text well-formed JSON: a parse error
    // cannot take the place of the size error.
    machine.lamps = huge + "0]}";
    try {
        machine.build();
        FAIL() << "not rejected";
    } catch (const config::ConfigError& error) {
        // Neither item nor key appears, since the size is judged before the content is known.
        EXPECT_STREQ(error.what(),
                     "lamp_config.json: is larger than 1 MiB, the most a document may have");
    }
}

TEST_F(ConfigurationTest, StreamWithoutJsonThrowsTheParseError) {
    Machine machine;
    // An empty text is not valid JSON and does not stand for a machine without sounds; that is
    // written {"sounds": []}, as in MachinesWithoutEveryBoardAreDescribed. The parser's own
    // exception comes through, not a ConfigError.
    machine.sounds = "";
    EXPECT_THROW(machine.build(), nlohmann::json::parse_error);
}

// A key the documents do not know is one warning naming file, item and key; the start goes on.
TEST_F(ConfigurationTest, UnknownKeysAreWarnedAboutOneLineEach) {
    Machine machine;
    // The closing brace is part of the searched text, so the new key lands inside the switch's
    // object. The edits in this test cover a list item, the top level and a nested object ("col").
    change(machine.matrix, R"("priority": 3})", R"("priority": 3, "prio": 4})");
    change(machine.matrix, R"("global_bounce_time": 0,)", R"("global_bounce_time": 0, "x": 1,)");
    change(machine.solenoids, R"("deactivation_time_milliseconds": 30,)",
           R"("deactivation_time_milliseconds": 30, "recycle": 5,)");
    // Both displays have "digits"; the first match is the one at index 0, which the expected
    // warning names.
    change(machine.displays, R"("digits")", R"("digit": 7, "digits")");
    change(machine.pins, R"("A":4,)", R"("A":4,"D":9,)");
    // Declared outside the lambda so that the drivers outlive the capture and can be checked
    // afterwards.
    Drivers drivers;
    const auto lines = tiltor_test::stdout_lines([&] { drivers = machine.build(); });
    ASSERT_TRUE(drivers.input);
    const std::vector<string> expected = {
        R"(matrix_config.json: switch "Outhole": prio is not a known key, ignored)",
        R"(matrix_config.json: x is not a known key, ignored)",
        R"(solenoid_config.json: recycle is not a known key, ignored)",
        R"(display_config.json: display at index 0: digit is not a known key, ignored)",
        R"(input_config.json: col: D is not a known key, ignored)",
    };
    // The order of the warnings is left open: each expected text must occur in exactly one
    // [WARNING] line.
    for (const auto& warning : expected) {
        const auto count = std::count_if(lines.begin(), lines.end(), [&](const string& line) {
            return line.find("[WARNING]") != string::npos && line.find(warning) != string::npos;
        });
        EXPECT_EQ(count, 1) << warning;
    }
    // The total must match as well, so that a known key reported by mistake fails the test. The
    // cast avoids comparing count_if's signed result with an unsigned size.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const string& line) {
                                return line.find("is not a known key") != string::npos;
                            }),
              static_cast<long>(expected.size()));
}

// Machines without every board: each document is accepted and its items are what it says.
TEST_F(ConfigurationTest, MachinesWithoutEveryBoardAreDescribed) {
    // `sounds` and `displays` are the numbers of items the built output driver must report.
    struct Case {
        string what;
        std::function<void(Machine&)> machine;
        size_t sounds, displays;
        std::vector<int> unused;  // pins no longer set up
    };
    // The first row also leaves out fire_pin and the deactivation time, which are demanded only
    // when there are sounds. The last one has no "port_extenders", which is accepted because its
    // lamp names none; gone with the expander at base 81 are 82 (address 1) and 84 (address 3).
    const std::vector<Case> cases = {
        {"no sound board", [](Machine& m) { m.sounds = R"({"sounds": []})"; }, 0, 2, {120, 135}},
        {"no sound, a fire pin kept",
         [](Machine& m) {
             // Empties the list but keeps fire_pin, so only the Bell's own pin, 121, is expected
             // to be free.
             change(m.sounds, R"([{"name": "Bell", "address": 1, "extender": "sound", "id": 7}])",
                    "[]");
         },
         0,
         2,
         {121}},
        {"one display, one select line",
         [](Machine& m) {
             // Both edits are needed: the display at address 3 would be refused without select
             // line "3". The one that stays is at address 1 and keeps pin 41.
             change(m.displays, R"("1": 41, "2": 42, "3": 43, "4": 44, "5": 45)", R"("1": 41)");
             change(m.displays, R"({"id": 1, "address": 3, "digits": 7}, )", "");
         },
         1,
         1,
         {42, 43, 44, 45}},
        {"lamps on the Pi alone",
         [](Machine& m) { m.lamps = R"({"lamps": [{"name": "c", "address": 17}]})"; },
         1,
         2,
         {81, 82, 84}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        c.machine(machine);
        const Drivers drivers = machine.build();
        EXPECT_EQ(drivers.output->get_sounds().size(), c.sounds);
        EXPECT_EQ(drivers.output->get_displays().size(), c.displays);
        const auto pins = machine.board->pins();
        // The board lists a pin once it has been set up, so a count of 0 means that this machine
        // left it alone.
        for (int pin : c.unused) EXPECT_EQ(pins.count(pin), 0u) << "pin " << pin;
    }
}

// A fault's likely cause comes first: the unknown keys of every document read so far.
TEST_F(ConfigurationTest, UnknownKeysAreWarnedAboutBeforeTheFault) {
    Machine machine;
    // Lamp "b" lands on pin 1, the matrix's row A.
    change(machine.lamps, R"("address": 1, "extender": "lamps")",
           R"("address": 1, "extnder": "lamps")");
    // A harmless extra key in a second document: its warning has to appear although the lamp
    // document already holds the fault, so the clash may only be raised after the sounds have been
    // read.
    change(machine.sounds, R"("id": 7)", R"("id": 7, "volume": 3)");
    const auto lines =
        tiltor_test::stdout_lines([&] { EXPECT_THROW(machine.build(), config::ConfigError); });
    for (const string warning : {R"(lamp_config.json: lamp "b": extnder is not a known key)",
                                 R"(sound_config.json: sound "Bell": volume is not a known key)"}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const string& line) {
                                    return line.find("[WARNING]") != string::npos &&
                                           line.find(warning) != string::npos;
                                }),
                  1)
            << warning;
    }
}

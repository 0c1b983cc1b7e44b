// Every front door of the library (the two factories on one board, get_Drivers, the machine)
// reads, checks and builds the same way: a document fault is refused alike through each, before
// a line of the matrix is set up.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/Documents.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/machine/Machine.h"

using namespace tiltor_driver;
using std::string;

namespace {

// The faults edit one member of a fresh copy, so a document changed for one case never reaches the
// next.
struct Texts {
    string pins = tiltor_test::INPUT_PINS;
    string matrix = tiltor_test::MATRIX;
    string solenoids = tiltor_test::SOLENOIDS;
    string lamps = tiltor_test::LAMPS;
    string sounds = tiltor_test::SOUNDS;
    string displays = tiltor_test::DISPLAYS;
};

using Board = std::shared_ptr<gpio::SimulatedBoard>;

// A build reports a refusal by throwing; whatever it made is destroyed when the function returns
// or unwinds.
struct Door {
    string name;
    std::function<void(const Texts&, const Board&)> build;
};

const std::vector<Door> DOORS = {
    // The output side first, as a program that holds both drivers starts them.
    {"get_OutputDriver, then get_InputDriver on its board",
     [](const Texts& t, const Board& board) {
         std::istringstream so(t.solenoids), l(t.lamps), su(t.sounds), d(t.displays);
         // The named variable keeps the output driver alive while the input driver is built. The
         // input call gets no solenoid text: the board is the one argument the two calls share.
         const auto output = get_OutputDriver(so, l, su, d, board);
         std::istringstream p(t.pins), m(t.matrix);
         get_InputDriver(p, m, {}, board);
     }},
    {"get_Drivers",
     [](const Texts& t, const Board& board) {
         std::istringstream p(t.pins), m(t.matrix), so(t.solenoids), l(t.lamps), su(t.sounds),
             d(t.displays);
         get_Drivers(p, m, so, l, su, d, {}, board);
     }},
    {"machine::Machine",
     [](const Texts& t, const Board& board) {
         tiltor_test::TemporaryDirectory directory;
         // The stream doors pass no file names, yet the test expects these same names from
         // error.file() through each door.
         const machine::Documents documents{directory.write("input_config.json", t.pins),
                                            directory.write("matrix_config.json", t.matrix),
                                            directory.write("solenoid_config.json", t.solenoids),
                                            directory.write("lamp_config.json", t.lamps),
                                            directory.write("sound_config.json", t.sounds),
                                            directory.write("display_config.json", t.displays),
                                            ""};
         // The variable hides the namespace of the same name, but a name before :: is looked up
         // among namespaces and types only, so machine::Options still resolves.
         machine::Machine machine(documents, board, machine::Options{});
     }},
};

// A failed ASSERT returns from this function alone: the caller goes on and builds with the text
// unchanged.
void change(string& text, const string& from, const string& to) {
    // Only the first match is replaced. The digits fault relies on this: the first "digits": 8
    // must belong to the display at index 1.
    const auto at = text.find(from);
    ASSERT_NE(at, string::npos) << from;
    text.replace(at, from.size(), to);
}

}  // namespace

TEST(FrontDoorTest, DocumentFaultsAreRefusedAlikeThroughEachDoor) {
    struct Fault {
        std::function<void(Texts&)> make;
        // The message is searched for as a fragment; the other three must match whole, so an empty
        // item demands an empty item().
        string file, item, key, message;
    };
    const std::vector<Fault> faults = {
        // Pin 101 is on the solenoids' expander (pins 100-115).
        {[](Texts& t) { change(t.pins, R"("data":7)", R"("data":101)"); }, "input_config.json", "",
         "data",
         "a pass over the matrix would take ~43 ms over I2C instead of ~0.3 ms and miss short "
         "closures; put the matrix's lines on the Pi's header"},
        {[](Texts& t) { change(t.pins, R"("A":4)", R"("A":110)"); }, "input_config.json", "col",
         "A", "pin 110 is on "},
        {[](Texts& t) { change(t.matrix, R"("address": 12)", R"("address": 64)"); },
         "matrix_config.json", R"(switch "Outhole")", "address", "64 is outside 0-63"},
        {[](Texts& t) { change(t.displays, R"("digits": 8)", R"("digits": 9)"); },
         "display_config.json", "display at index 1", "digits", "9 is outside 7-8"},
    };
    for (const auto& door : DOORS) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(door.name + ": " + fault.file + " " + fault.key + ": " + fault.message);
            Texts texts;
            fault.make(texts);
            // A new board for each pair, or lines set up by an earlier build would be counted
            // below.
            const Board board = tiltor_test::quiet_board();
            try {
                door.build(texts, board);
                ADD_FAILURE() << "not refused";
            } catch (const config::ConfigError& error) {
                EXPECT_EQ(error.file(), fault.file);
                EXPECT_EQ(error.item(), fault.item);
                EXPECT_EQ(error.key(), fault.key);
                EXPECT_NE(string(error.what()).find(fault.message), string::npos) << error.what();
            }
            const auto pins = board->pins();
            // 101 and 110 are where the first two faults move data and A. Named lines are checked,
            // not an empty board, because the first door has already built the output driver when
            // an input fault is refused.
            for (int line : {1, 2, 3, 4, 5, 6, 7, 101, 110})
                EXPECT_EQ(pins.count(line), 0u) << "matrix line " << line << " was set up";
        }
    }
}

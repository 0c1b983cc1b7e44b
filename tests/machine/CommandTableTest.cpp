// The machine's one table of commands: what each kind and action answers, and the texts of what
// names nothing, on the small test machine of the simulated board. Lamps: b (pin 82), a (84),
// c (17); coils: Kicker (102), Outhole (8), flipper relay Left (103); switches: Outhole 12,
// Slingshot 20, Twin A 30, Twin B 31; displays 1 and 3; sound Bell (id 7).
#include <gtest/gtest.h>

#include "support/BoardRecorder.h"
#include "support/CapturingLog.h"
#include "support/TestMachine.h"
#include "tiltor/machine/Machine.h"

using namespace tiltor_driver;
using machine::Command;
using machine::Reply;
using tiltor_test::wait_until;

namespace {

class CommandTableTest : public testing::Test {
protected:
    Reply run(const Command& command) { return house.execute(command); }

    // A coil that would not go off (a pulse on a chip that stopped answering): the board holds
    // every output low. Whether it did. A pulse whose on and off both came before the bus's turn
    // never reached the wire and is no fault, so on a slow machine it is asked again.
    bool switch_the_bus_off() {
        board->fail_expander(32, std::chrono::seconds(120));  // the Kicker's chip
        const bool faulted = wait_until(
            [&] {
                if (!board->bus_statistics().at(0).fault.empty()) return true;
                run({"solenoids", "Kicker", "pulse", "1"});  // refused once the fault came
                return false;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(faulted) << testing::PrintToString(board_lines->texts());
        return faulted;
    }

    // Each lamp and relay read by its catalogue index says what its "state" says.
    void expect_reads_agree_with_state() {
        const auto& catalogue = house.catalogue();
        const auto told = [&](const char* kind, const std::string& name) {
            return run({kind, name, "state", ""}).body.at("activated").get<bool>();
        };
        for (size_t i = 0; i < catalogue.lamps.size(); ++i)
            EXPECT_EQ(house.lamp_on(i), told("lamps", catalogue.lamps[i])) << catalogue.lamps[i];
        for (size_t i = 0; i < catalogue.flippers.size(); ++i)
            EXPECT_EQ(house.flipper_on(i), told("flippers", catalogue.flippers[i]));
    }

    tiltor_test::TemporaryDirectory directory;
    const std::shared_ptr<tiltor_test::CapturingLog> board_lines =
        std::make_shared<tiltor_test::CapturingLog>();
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board(board_lines);
    machine::Machine house{tiltor_test::write_documents(directory, R"({"rules": []})"), board,
                           machine::Options{}};
};

}  // namespace

TEST_F(CommandTableTest, EachKindAnswersWhatItTellsOrWhyNot) {
    struct Case {
        Command command;
        Reply::Code code;
        std::string told;  // the reason, or the body's text
    };
    using S = Reply::Code;
    const std::vector<Case> cases = {
        {{"lamps", "a", "state", ""}, S::done, R"({"activated":false,"name":"a"})"},
        {{"solenoids", "Kicker", "state", ""},
         S::done,
         R"({"busy":false,"milliseconds":25,"name":"Kicker"})"},
        {{"sounds", "Bell", "state", ""}, S::done, R"({"id":7,"name":"Bell","playing":false})"},
        {{"switches", "Twin A", "", ""},
         S::done,
         R"({"address":30,"closed":false,"name":"Twin A"})"},
        {{"flippers", "", "", ""}, S::done, R"({"flippers":[{"activated":false,"name":"Left"}]})"},
        {{"rules", "", "", ""}, S::done, R"({"rules":[]})"},
        {{"simulated_switches", "", "", ""}, S::done, R"({"closed":[]})"},
        {{"motors", "", "", ""}, S::no_such_kind, "No item type called motors"},
        {{"lamps", "Bumper", "activate", ""}, S::no_such_item, "No lamp with name \"Bumper\"!"},
        {{"sounds", "Bell", "sing", ""},
         S::no_such_action,
         "No action with name \"sing\" on sounds!"},
        {{"machine", "", "explode", ""},
         S::no_such_action,
         "No action with name \"explode\" on machine!"},
        {{"solenoids", "Kicker", "rest", "61000"},
         S::bad_value,
         "Milliseconds \"61000\" are not a whole number from 0 to 60000"},
        {{"displays", "x", "write_score", "1"}, S::no_such_item, "No display with number \"x\"!"},
        {{"displays", "3", "write_text", "12A"},
         S::bad_value,
         "Text \"12A\" is not up to 7 digits and spaces (all a BCD display shows)"},
        {{"displays", "3", "write_text", "12345678"},
         S::bad_value,
         "Text \"12345678\" is not up to 7 digits and spaces (all a BCD display shows)"},
        {{"lamps", "a", "set", "dim"}, S::no_such_action, "No action with name \"set\" on lamps!"},
        {{"rules", "flip", "set", "{\"switch\": \"Outhole\"}"},
         S::bad_value,
         "Rule \"{\"switch\": \"Outhole\"}\" names nothing to pulse or hold"},
        {{"rules", "flip", "set", "not json"},
         S::bad_value,
         "Rule \"not json\" is not {\"switch\": <name>, \"pulse\": <solenoid>} or {\"switch\": "
         "<name>, \"hold\": <flipper relay or lamp>}"},
        {{"rules", "flip", "set", R"({"switch": "Nowhere", "hold": "Left"})"},
         S::no_such_item,
         "No switch with name \"Nowhere\"!"},
        {{"rules", "flip", "enable", ""}, S::no_such_item, "No rule with name \"flip\"!"},
        {{"simulated_switches", "64", "close", ""},
         S::no_such_item,
         "No switch with address \"64\"!"},
        {{"simulated_pins", "256", "", ""}, S::no_such_item, "No pin \"256\"!"},
        {{"displays", "3", "write_score", "-1"},
         S::bad_value,
         "Score \"-1\" is not a whole number from 0 to 4294967295"},
        {{"displays", "3", "show", "1"},
         S::no_such_action,
         "No action with name \"show\" on displays! Displays know only write_score and "
         "write_text."},
        {{"switches", "Nowhere", "", ""}, S::no_such_item, "No switch with name \"Nowhere\"!"},
        {{"simulated_wires", "66", "", ""},
         S::no_such_action,
         "No simulation control at this path"},
        // Past the longest a simulated fault lasts: the path names no control (a 404 as ever).
        {{"simulated_expanders", "32", "fail", "600001"},
         S::no_such_action,
         "No duration \"600001\"!"},
        {{"simulated_expanders", "40", "reset", ""},
         S::no_such_item,
         "no expander at I2C address 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.kind + "/" + c.command.item + "/" + c.command.action);
        const Reply reply = run(c.command);
        EXPECT_EQ(reply.code, c.code) << machine::code_name(reply.code);
        if (c.code == S::done) {
            EXPECT_EQ(reply.body.dump(), c.told);
        } else {
            EXPECT_EQ(reply.reason, c.told);
        }
    }
}

// A rule set by a command acts like a document's: it holds the relay while its switch is closed,
// and a command removes it again.
TEST_F(CommandTableTest, RulesSetAndRemovedByCommand) {
    ASSERT_TRUE(run({"rules", "flip", "set", R"({"switch": "Outhole", "hold": "Left"})"}).done());
    EXPECT_EQ(run({"rules", "", "", ""}).body.dump(),
              R"({"rules":[{"enabled":true,"hold":"Left","name":"flip","switch":"Outhole"}]})");
    ASSERT_TRUE(run({"simulated_switches", "12", "close", ""}).done());
    EXPECT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    ASSERT_TRUE(run({"rules", "flip", "remove", ""}).done());
    EXPECT_TRUE(wait_until([&] { return board->level(103) == 0; })) << "removed, it lets go";
    EXPECT_EQ(run({"rules", "", "", ""}).body.dump(), R"({"rules":[]})");
}

// A pulse asked for by a command: never longer than the document's (Outhole: 30 ms).
TEST_F(CommandTableTest, APulseKeepsWithinTheDocument) {
    tiltor_test::WriteRecorder recorder(*board);
    ASSERT_TRUE(run({"solenoids", "Outhole", "pulse", "60000"}).done());
    std::vector<tiltor_test::PinWrite> writes;
    ASSERT_TRUE(wait_until([&] {
        writes.clear();
        for (const auto& w : recorder.writes())
            if (w.pin == 8) writes.push_back(w);
        return writes.size() == 2;
    }));
    // Asked 60 s, given 30 ms: the bound tells the two apart with room for a busy machine.
    EXPECT_LT(writes[1].time - writes[0].time, std::chrono::seconds(5));
}

// Once a coil on the bus would not go off, the board holds every output low: what would switch
// one on answers why it cannot, what switches one off is done, and the lists say off.
TEST_F(CommandTableTest, AfterTheBusIsSwitchedOffNothingIsSwitchedOn) {
    ASSERT_TRUE(run({"lamps", "a", "activate", ""}).done());
    ASSERT_TRUE(run({"lamps", "c", "activate", ""}).done());
    ASSERT_TRUE(switch_the_bus_off());
    const std::string fault =
        " cannot be driven: every output is held low since a fault on simulated I2C bus (the "
        "MCP23017 at 0x20 on simulated I2C bus did not take a coil's switching off within 20 ms";
    struct Case {
        Command command;
        std::string told;  // the refusal, or the body's text when done
    };
    const std::vector<Case> cases = {
        {{"lamps", "a", "activate", ""}, "The lamp \"a\"" + fault},
        {{"lamps", "c", "activate", ""}, "The lamp \"c\"" + fault},  // a pin of the Pi
        {{"lamps", "b", "set", "on"}, "The lamp \"b\"" + fault},     // as LISY states it
        {{"flippers", "Left", "activate", ""}, "The flipper \"Left\"" + fault},
        {{"solenoids", "Kicker", "trigger", ""}, "The solenoid \"Kicker\"" + fault},
        {{"solenoids", "Outhole", "pulse", "10"}, "The solenoid \"Outhole\"" + fault},
        {{"sounds", "Bell", "play", ""}, "The sound \"Bell\"" + fault},
        {{"displays", "1", "write_score", "5"}, "The display \"1\"" + fault},
        {{"displays", "1", "write_text", "HI 5"}, "The display \"1\"" + fault},
        {{"machine", "", "activate", ""}, "The displays and flipper relays" + fault},
        {{"lamps", "a", "state", ""}, R"({"activated":false,"name":"a"})"},
        {{"lamps", "", "", ""},
         R"({"lamps":[{"activated":false,"name":"a"},{"activated":false,"name":"b"},)"
         R"({"activated":false,"name":"c"}]})"},
        {{"lamps", "a", "deactivate", ""}, "null"},
        {{"lamps", "b", "set", "off"}, "null"},
        {{"solenoids", "Kicker", "release", ""}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.kind + "/" + c.command.item + "/" + c.command.action);
        const Reply reply = run(c.command);
        if (reply.done()) {
            EXPECT_EQ(reply.body.dump(), c.told);
        } else {
            EXPECT_EQ(reply.code, Reply::Code::fault);
            EXPECT_EQ(reply.reason.substr(0, c.told.size()), c.told) << reply.reason;
        }
    }
}

// A lamp set is stated and reaches its pin without the caller waiting; a display's text shows
// its digits and blanks.
TEST_F(CommandTableTest, ALampSetAndADisplaysText) {
    ASSERT_TRUE(run({"lamps", "a", "set", "on"}).done());
    EXPECT_TRUE(run({"lamps", "a", "state", ""}).body["activated"]);
    EXPECT_TRUE(wait_until([&] { return board->level(84) == 1; }));
    ASSERT_TRUE(run({"lamps", "a", "set", "off"}).done());
    EXPECT_TRUE(wait_until([&] { return board->level(84) == 0; }));
    ASSERT_TRUE(run({"displays", "3", "write_text", " 1 2 34"}).done());
    const auto displays = run({"displays", "", "", ""}).body["displays"];
    EXPECT_EQ(displays[1]["content"], " 1 2 34");
}

// What LISY reads of an item by its catalogue index (lamps b, a, c in the document's order;
// solenoids Kicker, Outhole; relay Left): what its "state" tells.
TEST_F(CommandTableTest, ItemsReadByTheirPlaceInTheCatalogue) {
    ASSERT_EQ(house.catalogue().lamps, (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_TRUE(run({"lamps", "a", "activate", ""}).done());
    ASSERT_TRUE(run({"flippers", "Left", "activate", ""}).done());
    EXPECT_FALSE(house.lamp_on(0));
    EXPECT_TRUE(house.lamp_on(1));
    EXPECT_TRUE(house.flipper_on(0));
    expect_reads_agree_with_state();
    EXPECT_EQ(house.solenoid_pulse(0), std::chrono::milliseconds(25));  // Kicker
    EXPECT_EQ(house.solenoid_pulse(1), std::chrono::milliseconds(30));  // Outhole
    EXPECT_FALSE(house.solenoid_busy(0));
    EXPECT_FALSE(house.switch_closed(12));
    ASSERT_TRUE(run({"simulated_switches", "12", "close", ""}).done());
    EXPECT_TRUE(wait_until([&] { return house.switch_closed(12); }));
    // Past the catalogue: no item, nothing on.
    EXPECT_FALSE(house.lamp_on(3));
    EXPECT_FALSE(house.flipper_on(1));
    EXPECT_FALSE(house.solenoid_busy(2));
    EXPECT_EQ(house.solenoid_pulse(2), std::chrono::milliseconds(0));
    EXPECT_FALSE(house.switch_closed(63));
    // Once the board holds every output low, what was commanded on reads off.
    ASSERT_TRUE(switch_the_bus_off());
    EXPECT_FALSE(house.lamp_on(1));
    EXPECT_FALSE(house.flipper_on(0));
    expect_reads_agree_with_state();
}

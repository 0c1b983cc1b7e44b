// The LISY commands MPF sends, on a small machine of the simulated board: the bytes each answers
// and what it does to the pins. Coils: 0 Kicker (pin 102, 25 ms), 1 Outhole (pin 8, 30 ms),
// 2 flipper relay Left (pin 103). Lamps: 0 b (pin 82), 1 a (84), 2 c (17). Switches: Outhole 12,
// Slingshot 20, Twin A 30, Twin B 31. Displays 1 (8 digits) and 3 (7 digits). Sound 7: Bell.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/TestMachine.h"
#include "tiltor/machine/Machine.h"
#include "transports/lisy/LisyMachine.h"

using namespace tiltor_driver;
using namespace tiltor_driver::server::lisy;
using tiltor_test::wait_until;
using tiltor_test::WriteRecorder;
using Bytes = std::vector<uint8_t>;

namespace {

class LisyMachineTest : public testing::Test {
protected:
    std::shared_ptr<gpio::SimulatedBoard> board;

    void SetUp() override { open_house(R"({"rules": []})"); }

    /// A new machine on a new board with that rule document, and a LISY machine on it.
    void open_house(const std::string& rule_document, bool document_rules_aside = true) {
        machine.reset();
        house.reset();
        board = tiltor_test::quiet_board();
        house = std::make_unique<machine::Machine>(
            tiltor_test::write_documents(directory, rule_document), board, machine::Options{});
        machine = fresh_machine(document_rules_aside);
    }

    std::unique_ptr<LisyMachine> fresh_machine(bool document_rules_aside = true) {
        return std::make_unique<LisyMachine>(
            *house, [this](const std::string& text) { warnings.push_back(text); },
            [this](const std::string& text) { notes.push_back(text); },
            [this](const std::string& sound) { played.push_back(sound); }, document_rules_aside);
    }

    nlohmann::json rule_states() const {
        return house->execute({"rules", "", "", ""}).body["rules"];
    }
    uint64_t firings() const { return house->status()["rule_firings"]; }
    bool busy(const std::string& solenoid) const {
        return house->execute({"solenoids", solenoid, "state", ""}).body["busy"];
    }
    std::string shown(int display) const {
        const auto listed = house->execute({"displays", "", "", ""});
        for (const auto& each : listed.body.at("displays"))
            if (each.at("number") == display) return each.at("content");
        return "";
    }

    /// The answer to the command, fed through the reader as MPF sends it, at `now`.
    std::string ask(const Bytes& bytes,
                    LisyMachine::Clock::time_point now = LisyMachine::Clock::now()) {
        CommandReader reader;
        reader.feed(bytes.data(), bytes.size());
        const auto command = reader.next();
        EXPECT_TRUE(command) << "incomplete";
        EXPECT_EQ(reader.pending(), 0u);
        return command ? machine->execute(*command, now) : "";
    }

    /// The recorded writes of one pin (the display refresh writes others all the time).
    static std::vector<tiltor_test::PinWrite> writes_of(const WriteRecorder& recorder, int pin) {
        std::vector<tiltor_test::PinWrite> found;
        for (const auto& w : recorder.writes())
            if (w.pin == pin) found.push_back(w);
        return found;
    }

    bool warned(const std::string& part) const {
        for (const auto& warning : warnings)
            if (warning.find(part) != std::string::npos) return true;
        return false;
    }

    tiltor_test::TemporaryDirectory directory;
    std::unique_ptr<machine::Machine> house;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    std::vector<std::string> played;
    std::unique_ptr<LisyMachine> machine;
};

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return text;
}

}  // namespace

// What MPF asks at start-up, and the answers it expects.
TEST_F(LisyMachineTest, StartUpQueriesAnswerTheMachine) {
    struct Case {
        Bytes request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{0x64}, bytes({0})},                          // reset
        {{0x00}, std::string("tiltor") + '\0'},        // hardware: coils from zero
        {{0x01}, std::string(TILTOR_VERSION) + '\0'},  // firmware version
        {{0x02}, std::string("0.10") + '\0'},          // API version
        {{0x03}, bytes({3})},                          // lamps
        {{0x04}, bytes({65})},                         // coils: 2 solenoids from 0, 1 relay from 64
        {{0x05}, bytes({1})},                          // sounds
        {{0x06}, bytes({3})},                          // displays 0..2 (numbers 1..3)
        {{0x07, 0}, bytes({5, 8})},                    // display 1: ASCII, 8 digits
        {{0x07, 1}, bytes({0, 0})},                    // no display 2
        {{0x07, 2}, bytes({5, 7})},                    // display 3: ASCII, 7 digits
        {{0x09}, bytes({64})},                         // switches: the matrix
        {{0x13}, bytes({0, 3})},                       // the lamps as modern lights
        {{0x28, 12}, bytes({0})},                      // Outhole, open
        {{0x28, 13}, bytes({2})},                      // no switch at 13
        {{0x29}, bytes({127})},                        // no change
        {{0x65}, bytes({0})},                          // watchdog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request[0]));
        EXPECT_EQ(ask(c.request), c.answer);
    }
}

TEST_F(LisyMachineTest, CommandsDriveTheOutputs) {
    ask({0x0B, 1});  // lamp a on: stated, written by the bus in its turn
    EXPECT_EQ(ask({0x0A, 1}), bytes({1}));
    EXPECT_TRUE(wait_until([&] { return board->level(84) == 1; }));
    ask({0x0C, 1});
    EXPECT_TRUE(wait_until([&] { return board->level(84) == 0; }));
    ask({0x0D, 0, 0, 0, 0, 3, 255, 0, 128});  // modern lights 0..2: b on, a off, c on
    EXPECT_TRUE(wait_until(
        [&] { return board->level(82) == 1 && board->level(84) == 0 && board->level(17) == 1; }));
    ask({0x0D, 0, 1, 0, 0, 2, 0, 127});  // from light 1: a off, c at half: off
    EXPECT_TRUE(wait_until([&] { return board->level(17) == 0; }));
    ask({0x15, 64});  // the flipper relay held
    EXPECT_EQ(board->level(103), 1);
    EXPECT_EQ(ask({0x14, 64}), bytes({1}));
    ask({0x16, 64});
    EXPECT_EQ(board->level(103), 0);
    ask({0x1F + 1, 7, ' ', ' ', '1', '2', '3', '4', '5'});  // display 3 (index 2)
    EXPECT_EQ(shown(3), "  12345");
    ask({0x1E, 8, ' ', ' ', ' ', ' ', ' ', ' ', '4', '2'});  // display 1
    EXPECT_EQ(shown(1), "      42");
    ask({0x32, 1, 7});  // sound 7 on track 1
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], "Bell");
}

// A pulse as long as MPF asks, but never longer than the document's (and said so). How much
// longer than asked a pulse lasts is the host's scheduling, so only the least length is asserted.
TEST_F(LisyMachineTest, PulsesKeepWithinTheDocuments) {
    struct Case {
        const char* what;
        Bytes set_time;
        std::chrono::milliseconds shortest;
        std::string said;  // empty: nothing
    };
    const std::vector<Case> cases = {
        {"shorter than the document: honoured", {0x18, 0, 10}, std::chrono::milliseconds(10), ""},
        {"longer than the document: cut to it",
         {0x18, 0, 200},
         std::chrono::milliseconds(25),
         "coil 0 \"Kicker\": a pulse of 200 ms was asked, it lasts 25 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(wait_until([&] { return !busy("Kicker"); }));
        warnings.clear();
        ask(c.set_time);
        WriteRecorder recorder(*board);
        ask({0x17, 0});
        ASSERT_TRUE(wait_until([&] { return writes_of(recorder, 102).size() == 2; }));
        const auto writes = writes_of(recorder, 102);
        EXPECT_GE(writes.back().time - writes.front().time, c.shortest);
        if (c.said.empty())
            EXPECT_FALSE(warned("was asked"));
        else
            EXPECT_TRUE(warned(c.said));
    }
}

// MPF's text as a 7-digit BCD display shows it: digits, blanks for what it cannot form, no
// commas or dots, right-aligned.
TEST_F(LisyMachineTest, SegmentTextShowsWhatABcdDisplayCan) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"  HELLO", "       "}, {" 12,345", "  12345"},   {"1,234,567", "1234567"},
        {"       ", "       "}, {"0000000", "0000000"},   {"BALL  1", "      1"},
        {"12.5", "    125"},    {"123456789", "3456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes request{0x20, static_cast<uint8_t>(c.text.size())};
        request.insert(request.end(), c.text.begin(), c.text.end());
        ask(request);
        EXPECT_EQ(shown(3), c.shown);
    }
}

// A pulse or a rule's pulse longer than the document's is cut to it with one warning per coil,
// kept for /status; a shorter one says nothing.
TEST_F(LisyMachineTest, APulseCutToTheDocumentIsToldOncePerCoil) {
    ask({0x18, 0, 10});
    ask({0x17, 0});
    EXPECT_TRUE(machine->client().coil_limits.empty());
    ask({0x18, 0, 80});
    ask({0x17, 0});
    ask({0x17, 0});
    ask({0x3C, 0, 20, 0, 0, 90, 0xFF, 0, 1, 0, 0});  // the same coil by a rule
    ask({0x3C, 1, 20, 0, 0, 90, 0xFF, 0, 1, 0, 0});  // the Outhole by a rule
    const auto limits = machine->client().coil_limits;
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0],
              "coil 0 \"Kicker\": a pulse of 80 ms was asked, it lasts 25 ms (its document's "
              "pulse; a longer one needs a longer pulse there)");
    EXPECT_NE(limits[1].find("coil 1 \"Outhole\": a rule's pulse of 90 ms"), std::string::npos);
    EXPECT_EQ(std::count_if(
                  warnings.begin(), warnings.end(),
                  [](const std::string& w) { return w.find("was asked") != std::string::npos; }),
              2);
}

TEST_F(LisyMachineTest, WhatWouldBurnACoilIsRefusedSafely) {
    WriteRecorder recorder(*board);
    ask({0x15, 0});  // "enable" the Kicker: one pulse, not held
    EXPECT_TRUE(warned("cannot be held on"));
    ASSERT_TRUE(wait_until([&] { return writes_of(recorder, 102).size() == 2; }));
    EXPECT_EQ(writes_of(recorder, 102)[1].value, 0);
    ask({0x15, 0});  // one warning only
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(),
                      [&](const std::string& w) { return w.find("Kicker") != std::string::npos; }),
        1);
}

// Accepted changes are handed out in order, closed with bit 7; an overflow is reported once.
TEST_F(LisyMachineTest, ChangedSwitchesComeInOrderAndAnOverflowIsReported) {
    machine->switch_changed(12, true);
    machine->switch_changed(20, true);
    machine->switch_changed(12, false);
    EXPECT_EQ(ask({0x29}), bytes({0x80 | 12}));
    EXPECT_EQ(ask({0x29}), bytes({0x80 | 20}));
    EXPECT_EQ(ask({0x29}), bytes({12}));
    EXPECT_EQ(ask({0x29}), bytes({127}));
    for (size_t i = 0; i < LisyMachine::MOST_QUEUED_CHANGES + 5; ++i)
        machine->switch_changed(30, i % 2 == 0);
    for (size_t i = 0; i < LisyMachine::MOST_QUEUED_CHANGES; ++i) ask({0x29});
    EXPECT_EQ(ask({0x29}), bytes({127}));
    EXPECT_TRUE(warned("5 switch changes were lost"));
}

// MPF's hardware rules run on tiltor's rule path: a slingshot pulses, a flipper relay follows
// its button; clearing a rule (all flags zero) removes it.
TEST_F(LisyMachineTest, HardwareRulesBecomeSwitchRules) {
    ask({0x3C, 0, 20, 0, 0, 10, 0xFF, 0, 1, 0, 0});      // pulse Kicker on Slingshot
    ask({0x3C, 64, 12, 0, 0, 30, 0xFF, 0xFF, 3, 0, 0});  // hold Left on Outhole
    const auto listed = rule_states();
    ASSERT_EQ(listed.size(), 2u);
    WriteRecorder recorder(*board);
    board->set_switch(20, true);
    EXPECT_TRUE(wait_until([&] {
        for (const auto& w : recorder.writes())
            if (w.pin == 102 && w.value == 1) return true;
        return false;
    }));
    board->set_switch(12, true);
    EXPECT_TRUE(wait_until([&] { return board->level(103) == 1; }));
    board->set_switch(12, false);
    EXPECT_TRUE(wait_until([&] { return board->level(103) == 0; }));
    ask({0x3C, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // cleared
    EXPECT_EQ(rule_states().size(), 1u);
}

// Reset and an expired watchdog leave every output off and MPF's rules gone.
TEST_F(LisyMachineTest, ResetAndWatchdogSwitchEverythingOff) {
    const auto start = LisyMachine::Clock::now();
    EXPECT_FALSE(machine->watchdog_expired(start + std::chrono::seconds(5)));  // not armed yet
    CommandReader reader;
    const Bytes watchdog{0x65};
    reader.feed(watchdog.data(), watchdog.size());
    machine->execute(*reader.next(), start);
    ask({0x0B, 0});
    ask({0x15, 64});
    ask({0x3C, 64, 12, 0, 0, 30, 0xFF, 0xFF, 3, 0, 0});
    EXPECT_FALSE(machine->watchdog_expired(start + std::chrono::milliseconds(900)));
    EXPECT_TRUE(machine->watchdog_expired(start + std::chrono::milliseconds(1000)));
    EXPECT_FALSE(machine->watchdog_expired(start + std::chrono::milliseconds(3000)));  // once
    machine->all_off();
    EXPECT_EQ(board->level(82), 0);
    EXPECT_EQ(board->level(103), 0);
    EXPECT_TRUE(rule_states().empty());
    ask({0x0B, 0});
    EXPECT_EQ(ask({0x64}), bytes({0}));
    EXPECT_EQ(board->level(82), 0);
}

// The watchdog is its client's: client A feeds it once and goes, client B connects 0.6 s later
// and sets a rule; B's rule and a lamp lit meanwhile are still there at 1.4 s.
TEST_F(LisyMachineTest, TheWatchdogEndsWithItsClient) {
    using std::chrono::milliseconds;
    const auto start = LisyMachine::Clock::now();
    machine->client_arrived("the LISY client B");
    ask({0x65}, start);
    machine->client_left();
    machine->client_arrived("the LISY client B");
    ask({0x3C, 64, 12, 0, 0, 30, 0xFF, 0xFF, 3, 0, 0}, start + milliseconds(600));
    house->execute({"lamps", "b", "activate", ""});  // a command-socket game's lamp
    EXPECT_FALSE(machine->watchdog_expired(start + milliseconds(1400)));
    EXPECT_FALSE(machine->watchdog_expired(start + milliseconds(5000)));
    EXPECT_EQ(rule_states().size(), 1u);
    EXPECT_EQ(board->level(82), 1);
    EXPECT_FALSE(warned("watchdog"));
    // B's own watchdog still guards B.
    ask({0x65}, start + milliseconds(2000));
    EXPECT_TRUE(machine->watchdog_expired(start + milliseconds(3000)));
}

// A client that polls "changed switches" slower than 100 times a second is told once, for
// information; one at 1 kHz or at a loaded host's ~200 Hz is not.
TEST_F(LisyMachineTest, ASlowPollIsToldOnce) {
    struct Case {
        int hz;
        bool told;
    };
    for (const Case c : {Case{1000, false}, Case{200, false}, Case{50, true}}) {
        SCOPED_TRACE(c.hz);
        notes.clear();
        machine = fresh_machine();
        const auto start = LisyMachine::Clock::now();
        for (int i = 0; i < 6 * c.hz; ++i)
            ask({0x29}, start + std::chrono::microseconds(int64_t{i} * 1000000 / c.hz));
        const auto said = std::count_if(notes.begin(), notes.end(), [](const auto& w) {
            return w.find("set poll_hz: 1000") != std::string::npos;
        });
        EXPECT_EQ(said, c.told ? 1 : 0);
        EXPECT_EQ(warnings, std::vector<std::string>{});
    }
}

TEST_F(LisyMachineTest, UnsupportedCommandsAreAnsweredAsTheProtocolSays) {
    const std::vector<Bytes> silent = {
        {0x34, 1, 0, 'a', '.', 'w', 'a', 'v', 0},
        {0x35, 1, 0, 'h', 'i', 0},
        {0x36, 1, 50},
        {0x0D, 0, 200, 0, 0, 1, 255},
        {0x17, 9},
        {0x0B, 200},
    };
    for (const auto& request : silent) EXPECT_EQ(ask(request), "");
    EXPECT_TRUE(warned("not supported"));
    EXPECT_TRUE(warned("no coil 9"));
    EXPECT_TRUE(warned("no lamp 200"));
}

// The reader takes commands in any split and names a byte that starts none.
TEST(LisyCommandReaderTest, CommandsInAnySplitAndUnknownBytes) {
    const Bytes stream = {0x65, 0x18, 0, 10, 0x1E, 3, 1, 2, 3, 0x34, 1, 0,  'x',
                          0,    0x3C, 1, 2,  3,    4, 5, 6, 7, 8,    9, 10, 0x29};
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        CommandReader reader;
        std::vector<uint8_t> codes;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            while (auto command = reader.next()) codes.push_back(command->code);
        }
        EXPECT_EQ(codes, (std::vector<uint8_t>{0x65, 0x18, 0x1E, 0x34, 0x3C, 0x29}));
    }
    CommandReader reader;
    const Bytes junk = {0x65, 0x99};
    reader.feed(junk.data(), junk.size());
    EXPECT_TRUE(reader.next());
    try {
        reader.next();
        ADD_FAILURE() << "0x99 accepted";
    } catch (const CommandReader::UnknownCommand& unknown) {
        EXPECT_EQ(unknown.code, 0x99);
    }
}

// While a client is connected the document's rules stand aside, so that its tilt stops every
// kick; they come back when it goes. Kept, they act throughout.
TEST_F(LisyMachineTest, TheDocumentsRulesStandAsideWhileAClientIsConnected) {
    // The machine's own rule: the slingshot switch (20) kicks the outhole coil (pin 8).
    const std::string document =
        R"({"rules": [{"name": "sling", "switch": "Slingshot", "pulse": "Outhole", "enabled": true}]})";
    auto set_sling = [&](bool closed) {  // and wait until the scanner has taken it
        board->set_switch(20, closed);
        ASSERT_TRUE(tiltor_test::wait_until([&] {
            return house->execute({"switches", "Slingshot", "", ""}).body["closed"] == closed;
        }));
    };
    for (const bool aside : {true, false}) {
        SCOPED_TRACE(aside ? "aside" : "kept");
        open_house(document, aside);
        machine->client_arrived("the LISY client 127.0.0.1:5000");
        EXPECT_EQ(rule_states()[0].value("stepped_aside_for", std::string()),
                  aside ? "the LISY client 127.0.0.1:5000" : "");
        const uint64_t before = firings();
        set_sling(true);
        if (aside) {
            EXPECT_EQ(firings(), before) << "the sling kicked for a connected client";
        } else {
            EXPECT_TRUE(tiltor_test::wait_until([&] { return firings() > before; }));
        }
        set_sling(false);
        machine->client_left();
        EXPECT_EQ(rule_states()[0].value("stepped_aside_for", std::string()), "");
        const uint64_t after = firings();
        set_sling(true);
        EXPECT_TRUE(tiltor_test::wait_until([&] { return firings() > after; }));
        set_sling(false);
    }
}

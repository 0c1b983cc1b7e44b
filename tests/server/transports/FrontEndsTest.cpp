// One table of commands through every front end that commands outputs: the command socket, the
// panel and LISY each say them in their own syntax, and each must leave the same pin writes.
// Coils: 0 Kicker (pin 102), 1 Outhole (pin 8), 64 flipper relay Left (pin 103). Lamps: 0 b
// (pin 82), 1 a (84, on an expander), 2 c (17).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>

#include "support/BoardRecorder.h"
#include "support/InMemoryHttp.h"
#include "support/TestMachine.h"
#include "transports/command_socket/CommandSocket.h"
#include "transports/lisy/LisyMachine.h"
#include "transports/panel/PanelRequestHandlerFactory.h"

using namespace tiltor_driver;
using tiltor_test::PinWrite;
using tiltor_test::WriteRecorder;

namespace {

struct Row {
    const char* what;
    std::string path;           // after the command socket's root, or the panel's /command
    std::vector<uint8_t> lisy;  // the LISY command's bytes
    std::vector<std::pair<int, int>> writes;  // the (pin, level) writes it leaves, in order
};

const std::vector<Row> TABLE = {
    {"lamp a on", "/lamps/a/activate", {0x0B, 1}, {{84, 1}}},
    {"lamp c on", "/lamps/c/activate", {0x0B, 2}, {{17, 1}}},
    {"lamp a off", "/lamps/a/deactivate", {0x0C, 1}, {{84, 0}}},
    {"lamp c off", "/lamps/c/deactivate", {0x0C, 2}, {{17, 0}}},
    {"flipper relay on", "/flippers/Left/activate", {0x15, 64}, {{103, 1}}},
    {"flipper relay off", "/flippers/Left/deactivate", {0x16, 64}, {{103, 0}}},
    {"a pulse", "/solenoids/Outhole/trigger", {0x17, 1}, {{8, 1}, {8, 0}}},
};

const std::set<int> OUTPUTS = {8, 17, 82, 84, 102, 103};

class FrontEndsTest : public testing::Test {
protected:
    FrontEndsTest()
        : house(tiltor_test::write_documents(directory, R"({"rules": []})"), board,
                machine::Options{}) {}

    // The writes to the table's outputs once `count` of them have come (expander pins are
    // written by the bus's owner, a moment later).
    std::vector<std::pair<int, int>> writes_once(const WriteRecorder& recorder, size_t count) {
        std::vector<std::pair<int, int>> found;
        tiltor_test::wait_until([&] {
            found.clear();
            for (const PinWrite& w : recorder.writes())
                if (OUTPUTS.count(w.pin)) found.emplace_back(w.pin, w.value);
            return found.size() >= count;
        });
        return found;
    }

    // Each row said by `say`, on a recorder of its own: the writes it left.
    void run_table(const std::string& front_end, const std::function<void(const Row&)>& say) {
        for (const auto& row : TABLE) {
            SCOPED_TRACE(front_end + ": " + row.what);
            // A pulse runs out before the next row, which would otherwise merge into it.
            ASSERT_TRUE(tiltor_test::wait_until([&] {
                return !house.execute({"solenoids", "Outhole", "state", ""}).body.at("busy");
            }));
            WriteRecorder recorder(*board);
            say(row);
            EXPECT_EQ(writes_once(recorder, row.writes.size()), row.writes);
        }
    }

    tiltor_test::TemporaryDirectory directory;
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    machine::Machine house;
};

}  // namespace

TEST_F(FrontEndsTest, EveryFrontEndLeavesTheSamePinWrites) {
    server::CommandSocket socket(
        house, [] { return nlohmann::json::object(); }, nullptr);
    run_table("command socket", [&](const Row& row) {
        const auto answer = tiltor_test::serve(socket, "GET " + row.path + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->reason;
    });

    const auto stopping = std::make_shared<std::atomic<bool>>(false);
    server::panel::PanelRequestHandlerFactory panel(
        {house, [] { return nlohmann::json::object(); }, nullptr, false},
        Poco::Net::SocketAddress("127.0.0.1", 9982), stopping);
    run_table("panel", [&](const Row& row) {
        const auto answer = tiltor_test::serve(
            panel, "POST /command" + row.path + " HTTP/1.1\r\nHost: 127.0.0.1:9982\r\n\r\n");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->reason;
    });

    std::vector<std::string> warnings;
    server::lisy::LisyMachine lisy(
        house, [&](const std::string& text) { warnings.push_back(text); },
        [](const std::string&) {}, [](const std::string&) {});
    run_table("LISY", [&](const Row& row) {
        server::lisy::CommandReader reader;
        reader.feed(row.lisy.data(), row.lisy.size());
        const auto command = reader.next();
        ASSERT_TRUE(command);
        lisy.execute(*command);
    });
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

// What names nothing is refused alike: the same text from the machine's one table.
TEST_F(FrontEndsTest, WhatNamesNothingIsRefusedWithTheMachinesText) {
    server::CommandSocket socket(
        house, [] { return nlohmann::json::object(); }, nullptr);
    struct Case {
        std::string path;
        int status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/lamps/Bumper/activate", 404, "Not found: No lamp with name \"Bumper\"!"},
        {"/lamps/a/blink", 404, "Not found: No action with name \"blink\" on lamps!"},
        {"/solenoids/Outhole/pulse/x", 400,
         "Invalid argument: Milliseconds \"x\" are not a whole number from 0 to 60000"},
        {"/displays/9/write_score/1", 404, "Not found: No display with number \"9\"!"},
        {"/displays/1/write_score/-1", 400,
         "Invalid argument: Score \"-1\" is not a whole number from 0 to 4294967295"},
        {"/machine/x/all_off", 404, "Not found: No item type called machine"},
        {"/simulated_switches/3/close", 404, "Not found: No item type called simulated_switches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = tiltor_test::serve(socket, "GET " + c.path + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->reason, c.reason);
    }
}

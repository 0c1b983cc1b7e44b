#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Pins of the example machine.
constexpr int TILT_LAMP_PIN = 103;  // lamps expander at 97, address 6
constexpr int DISPLAY_RUN_PIN = 95;
constexpr int LEFT_FLIPPER_PIN = 73;  // driver expander at 65, address 8
constexpr int SPINNER = 32;           // the switch that shows a client is subscribed

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ServerTest : public testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "server output:\n" << server.output() << std::endl;
    }

    HttpReply command(const std::string& path, const std::string& method = "GET") {
        return http(server.output_socket(), path, method);
    }
    void set_switch(int address, bool closed) {
        ASSERT_EQ(tiltor_test::set_switch(server.simulation_socket(), address, closed), 200);
    }
    json pins() { return json::parse(http(server.simulation_socket(), "/pins").body); }

    void subscribe(StreamClient& client) {
        ASSERT_TRUE(tiltor_test::subscribe(client, server.simulation_socket(), SPINNER, "Spinner"))
            << "the client never received an event";
    }

    ServerProcess server;
};

}  // namespace

TEST_F(ServerTest, ClosedSwitchReachesEveryConnectedClientButNotLaterOnes) {
    server.start_and_wait();
    StreamClient first(server.port()), second(server.port());
    subscribe(first);
    subscribe(second);
    set_switch(7, true);  // Tilt
    for (StreamClient* client : {&first, &second}) {
        EXPECT_EQ(client->wait_for("Tilt"), R"({"address":7,"name":"Tilt","priority":10})");
    }
    StreamClient late(server.port());
    subscribe(late);
    set_switch(0, true);  // Outhole
    EXPECT_TRUE(late.wait_for("Outhole"));
    for (const auto& text : late.skipped) EXPECT_NE(event_name(text), "Tilt");
}

TEST_F(ServerTest, ClientThatGoesAwayDoesNotDisturbTheOthers) {
    server.start_and_wait();
    StreamClient staying(server.port());
    subscribe(staying);
    {
        StreamClient leaving(server.port());
        subscribe(leaving);
        leaving.close();
    }
    for (int press = 0; press < 3; ++press) {
        // Held and released for well over the bounce time (20 ms), as a real press is.
        set_switch(8, true);
        EXPECT_TRUE(staying.wait_for("Left Slingshot"));
        std::this_thread::sleep_for(150ms);
        set_switch(8, false);
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(command("/lamps").status, 200);
}

TEST_F(ServerTest, CommandsSwitchPinsThatTheSimulationShows) {
    server.start_and_wait();
    struct stat status {};
    ASSERT_EQ(stat(server.runtime_directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);  // the server made its runtime directory private

    auto reply = command("/lamps/Tilt/activate", "POST");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/json");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(pins()[std::to_string(TILT_LAMP_PIN)], (json{{"mode", "output"}, {"level", 1}}));
    EXPECT_EQ(json::parse(command("/lamps").body)["lamps"][7],
              (json{{"name", "Tilt"}, {"activated", true}}));

    EXPECT_EQ(command("/deactivate").status, 200);
    EXPECT_EQ(pins()[std::to_string(TILT_LAMP_PIN)]["level"], 0);
    EXPECT_EQ(pins()[std::to_string(DISPLAY_RUN_PIN)]["level"], 0);
    EXPECT_EQ(command("/activate").content_type, "");
    EXPECT_EQ(pins()[std::to_string(DISPLAY_RUN_PIN)]["level"], 1);
    EXPECT_EQ(pins()[std::to_string(TILT_LAMP_PIN)]["level"], 0);  // lamps stay off

    EXPECT_EQ(command("/displays/3/write_score/42").status, 200);
    auto displays = json::parse(command("/displays").body)["displays"];
    EXPECT_EQ(displays[2], (json{{"number", 3}, {"digits", 7}, {"content", "0000042"}}));
    EXPECT_EQ(json::parse(command("/sounds").body)["sounds"][0],
              (json{{"name", "Bell"}, {"id", 1}}));
}

// The expander faults of the simulation socket, as a real bus has them: a lamp on a chip that
// resets comes back by itself, and the bus's figures in /status say what happened.
TEST_F(ServerTest, AnExpanderThatFailsOrResetsIsServedAgainAndCounted) {
    server.start_and_wait();
    ASSERT_EQ(command("/lamps/Tilt/activate", "POST").status, 200);
    const std::string simulation = server.simulation_socket();
    EXPECT_EQ(http(simulation, "/expanders/34/reset").status, 200);  // the lamps' chip
    EXPECT_TRUE(wait_until([&] { return pins()["103"]["level"] == 1; })) << "set up again";
    EXPECT_EQ(http(simulation, "/expanders/34/fail/50").status, 200);
    EXPECT_EQ(http(simulation, "/expanders/34/hang/1").status, 200);
    for (const char* path :
         {"/expanders/40/reset", "/expanders/34/fail/x", "/expanders/34/melt",
          "/expanders/0x22/reset", "/expanders/34/hang/x", "/expanders/40/hang/1"}) {
        EXPECT_EQ(http(simulation, path).status, 404) << path;
    }
    const json status = json::parse(command("/status").body);
    ASSERT_EQ(status.at("buses").size(), 1u);
    const json& bus = status.at("buses")[0];
    EXPECT_EQ(bus.at("name"), "simulated I2C bus");
    EXPECT_GE(bus.at("resets_found").get<uint64_t>(), 1u);
    EXPECT_EQ(bus.at("fault"), "");
    EXPECT_GE(status.at("display_digits_per_second").get<double>(), 0.0);
    EXPECT_TRUE(server.wait_for_output("lost its set-up"));
}

// A coil that would not go off (its on still retried when its off comes, on a chip that stopped
// answering): the bus is switched off, /status says why, and a command that would switch
// something on answers 503 naming it, the switching on of the displays and relays too. A coil
// stated on and off again before the owner's turn never reaches the wire and is no fault, so on
// a slow machine the pulse is asked again until its on is tried.
TEST_F(ServerTest, AfterABusFaultSwitchingOnIsRefusedNamingIt) {
    server.start_and_wait();
    const std::string simulation = server.simulation_socket();
    ASSERT_EQ(http(simulation, "/expanders/32/fail/60000").status, 200);  // the coils' chip
    std::string fault;
    EXPECT_TRUE(wait_until([&] {
        fault = json::parse(command("/status").body).at("buses")[0].at("fault");
        if (fault.empty()) command("/solenoids/Knocker/pulse/20", "POST");
        return !fault.empty();
    }));
    const auto reply = command("/lamps/Tilt/activate", "POST");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.refusal, "fault");
    EXPECT_EQ(reply.reason,
              "Illegal state: The lamp \"Tilt\" cannot be driven: every output is held low since a "
              "fault on simulated I2C bus (" +
                  fault + ")");
    EXPECT_EQ(command("/lamps/Tilt/deactivate", "POST").status, 200);
    const auto activation = command("/activate", "POST");
    EXPECT_EQ(activation.status, 503);
    EXPECT_EQ(activation.refusal, "fault");
    EXPECT_EQ(activation.reason.rfind(
                  "Illegal state: The displays and flipper relays cannot be driven", 0),
              0u)
        << activation.reason;
    EXPECT_EQ(command("/deactivate", "POST").status, 200);
}

// The status line as it has always been, and the refusal's code beside it for a client.
TEST_F(ServerTest, ErrorsAnswerWithStatusReasonAndCode) {
    server.start_and_wait();
    struct Case {
        std::string path;
        int status;
        std::string reason;
        std::string refusal;  // the code's header
    };
    const std::vector<Case> cases = {
        {"/motors", 404, "Not found: No item type called motors", "no_such_kind"},
        {"/", 404, "Not found: No item type called ", "no_such_kind"},
        {"/machine/all_off", 404, "Not found: No item type called machine", "no_such_kind"},
        {"/simulated_pins", 404, "Not found: No item type called simulated_pins", "no_such_kind"},
        {"/lamps/Tilt/blink", 404, "Not found: No action with name \"blink\" on lamps!",
         "no_such_action"},
        {"/lamps/Tilt", 404, "Not found: No action with name \"\" on lamps!", "no_such_action"},
        {"/lamps/nosuch/activate", 404, "Not found: No lamp with name \"nosuch\"!", "no_such_item"},
        {"/solenoids/Knocker/fire", 404, "Not found: No action with name \"fire\" on solenoids!",
         "no_such_action"},
        {"/sounds/Gong/play", 404, "Not found: No sound with name \"Gong\"!", "no_such_item"},
        {"/flippers/Middle/activate", 404, "Not found: No flipper with name \"Middle\"!",
         "no_such_item"},
        {"/displays/9/write_score/abc", 404, "Not found: No display with number \"9\"!",
         "no_such_item"},
        {"/displays/3/write_score/abc", 400,
         "Invalid argument: Score \"abc\" is not a whole number from 0 to 4294967295", "bad_value"},
        {"/lamps/%zz/activate", 400, "Bad URI syntax: URI encoding: not a hex digit", "bad_value"},
        {"/lamps/Shoot%20Again/activate", 200, "OK", ""},
        {"//lamps//Tilt/deactivate/extra", 200, "OK", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = command(c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reason, c.reason);
        EXPECT_EQ(reply.refusal, c.refusal);
        EXPECT_EQ(reply.body, "");
    }
}

// A display number or score that does not fit is refused; it never wraps onto another display
// or another number.
TEST_F(ServerTest, DisplayNumbersAndScoresNeverWrap) {
    server.start_and_wait();
    struct Case {
        std::string path;
        int status;
        std::string content;  // display 3 afterwards (seven digits)
    };
    const std::vector<Case> cases = {
        {"/displays/3/write_score/5", 200, "0000005"},
        {"/displays/259/write_score/7", 404, "0000005"},  // 259 = 3 + 256
        {"/displays/0/write_score/7", 404, "0000005"},
        {"/displays/-253/write_score/7", 404, "0000005"},
        {"/displays/3/write_score/4294967297", 400, "0000005"},
        {"/displays/3/write_score/-1", 400, "0000005"},
        {"/displays/3/write_score/12.7", 400, "0000005"},
        {"/displays/3/write_score/10000000000000000000", 400, "0000005"},
        {"/displays/3/write_score/+8", 400, "0000005"},
        {"/displays/3/write_score", 400, "0000005"},
        {"/displays/3/write_score/4294967295", 200, "9999999"},
        {"/displays/3/write_score/0", 200, "0000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(command(c.path).status, c.status);
        EXPECT_EQ(json::parse(command("/displays").body)["displays"][2]["content"], c.content);
    }
}

TEST_F(ServerTest, SimulationControlsRejectWhatIsNoSwitch) {
    server.start_and_wait();
    set_switch(5, true);
    set_switch(63, true);
    EXPECT_EQ(http(server.simulation_socket(), "/switches").body, R"({"closed":[5,63]})");
    for (const std::string path : {"/switches/64/close", "/switches/-1/close", "/switches/x/open",
                                   "/switches/5/toggle", "/nothing"}) {
        EXPECT_EQ(http(server.simulation_socket(), path).status, 404) << path;
    }
    EXPECT_EQ(http(server.simulation_socket(), "/switches/%zz/close").status, 400);
}

TEST_F(ServerTest, TerminationWithClientsConnectedSwitchesOffAndEndsPromptly) {
    server.start_and_wait();
    EXPECT_EQ(command("/lamps/Tilt/activate").status, 200);
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<StreamClient>(server.port()));
    subscribe(*clients.back());
    server.signal(SIGTERM);
    server.signal(SIGTERM);  // a second signal during shutdown changes nothing
    EXPECT_EQ(server.wait_for_exit(10s), 0);
    const std::string output = server.output();
    EXPECT_NE(output.find("Deactivate lamp Tilt"), std::string::npos);
    EXPECT_NE(output.find("Switched the display board off."), std::string::npos);
}

// Commands keep arriving from several clients while the server is told to stop: once it has
// ended, nothing a late command did may remain. Only lines that drive no load may be high:
// the matrix select lines the scanner keeps writing.
TEST_F(ServerTest, TerminationDuringACommandStormLeavesEveryOutputOff) {
    server.start_and_wait();
    const std::vector<std::string> storm = {"/lamps/Tilt/activate",
                                            "/flippers/Left%20Flipper/activate",
                                            "/solenoids/Knocker/trigger",
                                            "/sounds/Bell/play",
                                            "/activate",
                                            "/lamps/Match/activate"};
    CommandStorm commands(server.output_socket(), storm);
    ASSERT_TRUE(wait_until([&] { return commands.answered() >= 40; }));
    server.signal(SIGTERM);
    const int status = server.wait_for_exit();
    commands.stop();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.loaded_outputs_left_high(), std::vector<std::string>{}) << server.output();
}

// With a watchdog, the flipper relays go off when commands stop, and come back under control
// with the next command. A timeout far above a command's time, however slow the build or busy
// the machine, so that only a stop of the commands lets it expire.
TEST_F(ServerTest, WatchdogSwitchesFlippersOffWhenCommandsStop) {
    server.start_and_wait({"--watchdog-milliseconds=2000"});
    const std::string left = std::to_string(LEFT_FLIPPER_PIN);
    auto flipper_level = [&] { return pins().at(left).at("level").get<int>(); };
    EXPECT_EQ(command("/flippers/Left%20Flipper/activate").status, 200);
    // Signs of life well within the timeout keep the flippers on.
    for (int i = 0; i < 20; ++i) {
        const auto reply = command("/watchdog");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(flipper_level(), 1);
    ASSERT_TRUE(wait_until([&] { return flipper_level() == 0; }));
    EXPECT_TRUE(server.wait_for_output("Watchdog: no command for 2000 ms"));
    EXPECT_EQ(command("/flippers/Left%20Flipper/activate").status, 200);  // re-arms
    EXPECT_EQ(flipper_level(), 1);
    ASSERT_TRUE(wait_until([&] { return flipper_level() == 0; }));
}

TEST_F(ServerTest, SwitchStateIsQueriedOnTheCommandSocket) {
    server.start_and_wait();
    const auto all = json::parse(command("/switches").body).at("switches");
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all[0],
              json::parse(R"({"address":7,"closed":false,"name":"Tilt"})"));  // document order
    EXPECT_EQ(all[1].at("name"), "Start Button");
    set_switch(63, true);
    ASSERT_TRUE(wait_until([&] {
        return command("/switches/Start%20Button").body ==
               R"({"address":63,"closed":true,"name":"Start Button"})";
    }));
    set_switch(63, false);
    ASSERT_TRUE(wait_until([&] {
        return json::parse(command("/switches/Start%20Button").body).at("closed") == false;
    }));
    const auto unknown = command("/switches/Nosuch");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.reason, R"(Not found: No switch with name "Nosuch"!)");
    EXPECT_EQ(command("/switches/Tilt/close").status, 404);
}

// The example's rules: slingshots pulse their coils; the flipper rules, once enabled, hold the
// relays while the buttons are pressed.
TEST_F(ServerTest, RulesAreListedEnabledAndCarriedOut) {
    server.start_and_wait();
    const auto listed = json::parse(command("/rules").body).at("rules");
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0], json::parse(R"({"enabled":false,"hold":"Left Flipper",
                                        "name":"left flipper","switch":"Left Flipper Button"})"));
    const std::string left = std::to_string(LEFT_FLIPPER_PIN);
    auto flipper_level = [&] { return pins().at(left).at("level").get<int>(); };
    EXPECT_EQ(command("/rules/left%20flipper/enable").status, 200);
    set_switch(48, true);
    ASSERT_TRUE(wait_until([&] { return flipper_level() == 1; }));
    set_switch(48, false);
    ASSERT_TRUE(wait_until([&] { return flipper_level() == 0; }));
    set_switch(48, true);
    ASSERT_TRUE(wait_until([&] { return flipper_level() == 1; }));
    EXPECT_EQ(command("/rules/left%20flipper/disable").status, 200);
    EXPECT_EQ(flipper_level(), 0);
    EXPECT_EQ(command("/rules/nosuch/enable").reason, R"(Not found: No rule with name "nosuch"!)");
    EXPECT_EQ(command("/rules/left%20flipper/toggle").reason,
              R"(Not found: No action with name "toggle" on rules!)");
    // The event still reaches clients: the rule acts beside delivery, not instead of it.
    StreamClient client(server.port());
    subscribe(client);
    set_switch(8, true);  // Left Slingshot, rule enabled in the example
    EXPECT_TRUE(client.wait_for("Left Slingshot"));
}

// Releases reach only a client that asked for them; the others get the bytes they always got.
TEST_F(ServerTest, ReleaseEventsForClientsThatAsk) {
    server.start_and_wait();
    StreamClient asking(server.port()), plain(server.port());
    asking.send(R"({"releases":)");  // split across sends, as TCP may
    asking.send("true}");
    subscribe(asking);
    subscribe(plain);
    set_switch(0, true);  // Outhole
    for (StreamClient* client : {&asking, &plain}) {
        EXPECT_EQ(client->wait_for("Outhole"), R"({"address":0,"name":"Outhole","priority":9})");
    }
    set_switch(0, false);
    EXPECT_EQ(asking.wait_for("Outhole"),
              R"({"address":0,"name":"Outhole","priority":9,"released":true})");
    set_switch(7, true);  // Tilt: the next event the plain client gets is this closure
    const auto next = plain.next(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, R"({"address":7,"name":"Tilt","priority":10})");
}

// A client that never reads is cut off once it falls behind; a reading client in the same run
// gets every event, in order, and the server's memory stays bounded.
TEST_F(ServerTest, ClientThatNeverReadsIsCutOffAndOthersGetEverything) {
    std::ifstream example(server.directory() + "/matrix_config.json");
    std::string matrix((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
    matrix.replace(matrix.find("\"global_bounce_time\": 20"), 24, "\"global_bounce_time\": 0");
    server.write_file("matrix_config.json", matrix);
    server.start_and_wait({"--stream-backlog=200"});

    // A tiny receive buffer, releases asked for, and never a read.
    const int stuck = never_reading_client(server.port());
    ASSERT_GE(stuck, 0);
    const std::string subscription = R"({"releases":true})";
    ASSERT_EQ(::send(stuck, subscription.data(), subscription.size(), 0),
              static_cast<ssize_t>(subscription.size()));

    StreamClient reader(server.port());
    subscribe(reader);
    std::vector<std::string> received;
    std::mutex received_mutex;
    std::atomic<bool> done{false};
    std::thread reading([&] {
        while (!done) {
            while (auto text = reader.next(10ms)) {
                std::lock_guard<std::mutex> lock(received_mutex);
                received.push_back(event_name(*text));
            }
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join() {
            done = true;
            thread.join();
        }
    } join{done, reading};
    // Rollovers A and B, of one priority, pressed in turn: each change is waited for through
    // the state query, so none is lost to scanning.
    constexpr int PRESSES = 2000;
    auto state_is = [&](const std::string& name, bool closed) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (json::parse(command("/switches/" + name).body).at("closed") != closed) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    };
    for (int i = 0; i < PRESSES; ++i) {
        const int address = i % 2 == 0 ? 24 : 25;
        const std::string name = i % 2 == 0 ? "Rollover%20A" : "Rollover%20B";
        set_switch(address, true);
        ASSERT_TRUE(state_is(name, true)) << "press " << i;
        set_switch(address, false);
        ASSERT_TRUE(state_is(name, false)) << "press " << i;
    }
    const bool all = wait_until([&] {
        std::lock_guard<std::mutex> lock(received_mutex);
        return received.size() >= size_t(PRESSES);
    });
    ::close(stuck);
    std::lock_guard<std::mutex> lock(received_mutex);
    ASSERT_TRUE(all) << received.size() << " events received";

    ASSERT_EQ(received.size(), size_t(PRESSES));
    for (int i = 0; i < PRESSES; ++i) {
        ASSERT_EQ(received[i], i % 2 == 0 ? "Rollover A" : "Rollover B") << "event " << i;
    }
    const std::string output = server.output();
    const std::string warning = "fell more than 200 events (or 1 MiB) behind and was disconnected";
    EXPECT_NE(output.find(warning), std::string::npos);
    EXPECT_EQ(output.find(warning), output.rfind(warning));
    // Sanitizers keep memory of their own (shadow, quarantine): the bound holds without them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::ifstream status("/proc/" + std::to_string(server.process_id()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            EXPECT_LT(std::stol(line.substr(6)), 64 * 1024) << line;
        }
    }
#endif
}

// Stream clients hold a thread each for as long as they stay: with more of them than a shared
// default pool has, the last one must still be served and commands must still answer.
TEST_F(ServerTest, HundredStreamClientsAreServedAndCommandsStillAnswer) {
    server.start_and_wait();
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < 110; ++i) clients.push_back(std::make_unique<StreamClient>(server.port()));
    subscribe(*clients.back());
    EXPECT_EQ(command("/lamps/Tilt/activate").status, 200);
    set_switch(7, true);
    EXPECT_TRUE(clients.front()->wait_for("Tilt"));
}

// The start's last lines tell a newcomer where everything is and how to stop.
TEST_F(ServerTest, TheStartEndsWithTheFrontEndsAnExampleForEachAndHowToStop) {
    server.start_and_wait();
    ASSERT_TRUE(server.wait_for_output("Ctrl-C to stop"));
    const std::string output = server.output();
    const std::string guide = output.substr(output.find("Server running!"));
    const std::string curl = "curl --unix-socket ";
    for (const std::string& text :
         {"Command socket: " + server.output_socket() + " (try: " + curl + server.output_socket() +
              " http://localhost/lamps)",
          "Simulation socket: " + server.simulation_socket() + " (try: " + curl +
              server.simulation_socket() + " http://localhost/switches)",
          "Switch events: TCP port " + std::to_string(server.port()) + " (try: nc localhost " +
              std::to_string(server.port()) + ")",
          std::string("Panel: http://"), std::string("Ctrl-C to stop")}) {
        EXPECT_NE(guide.find(text), std::string::npos) << text << "\n" << guide;
    }
}

TEST_F(ServerTest, HelpIsPrintedAndNoServerStarts) {
    server.start({"--help", "--bogus"});
    EXPECT_EQ(server.wait_for_exit(), 0);
    const std::string output = server.output();
    EXPECT_NE(output.find("usage: tiltor_server OPTIONS"), std::string::npos);
    EXPECT_NE(output.find("--matrix-config=matrix-config"), std::string::npos);
    EXPECT_NE(output.find("--board=board"), std::string::npos);
    // For an 80-column terminal, nothing of a text lost where it wraps.
    std::istringstream lines(output.substr(output.find("usage: ")));
    for (std::string line; std::getline(lines, line) && !std::isdigit(line[0]);)  // a log line
        EXPECT_LT(line.size(), 80u) << line;
    EXPECT_NE(output.find("figures (read=1400,write=2200,i2c=100)"), std::string::npos) << output;
    EXPECT_NE(output.find("Created InputDriver"), std::string::npos);  // drivers were built
    EXPECT_EQ(output.find("Server running!"), std::string::npos);
}

// The options that do one thing and exit: what each prints and its status. None serves.
TEST_F(ServerTest, OneShotOptionsPrintTheirResultAndExit) {
    const bool gpio_chips =
        std::any_of(std::filesystem::directory_iterator("/dev"),
                    std::filesystem::directory_iterator(), [](const auto& entry) {
                        return entry.path().filename().string().rfind("gpiochip", 0) == 0;
                    });
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> said;
    };
    std::vector<Case> cases = {
        {{"--check"},
         0,
         {"check: the simulated board", "expander at I2C address 32 (modelled): pins 65-80",
          "switches: every switch reads open",
          "settle: every switch reads the same with the settle time, 800 ns, and with ten times it",
          "boot: ",
          "lisy: coils 0 Outhole Kicker, 1 Left Slingshot, 2 Right Slingshot, 3 Pop Bumper, "
          "4 Knocker, 64 Left Flipper, 65 Right Flipper",
          "lisy: lamps 0 Shoot Again,", "result: the machine can be driven"}},
        {{"--safe-state"},
         0,
         {"Safe state: every output of the machine low, every expander pin an input"}},
        {{"--mpf-config", "--lisy-port=6001"},
         0,
         {"#config_version=6", "network_port: 6001", "c_left_flipper: {number: 64"}},
        {{"--check", "--matrix-config=missing.json"},
         1,
         {"problem: ", "result: the machine cannot be driven (1 problem)"}},
        {{"--boot-config"},
         0,
         {"gpio=5,6,12,13,19,26=op,dl", "warning: GPIO 5 is pulled up from power-on"}},
        {{"--boot-config", "--matrix-config=missing.json"},
         1,
         {"Configuration file missing.json cannot be opened"}},
    };
    if (!gpio_chips) {  // on a Pi the gpiod board would drive its pins
        cases.push_back({{"--check", "--board=gpiod"},
                         1,
                         {"problem: gpiod board: no GPIO chip of the Raspberry Pi's pin "
                          "controller",
                          "result: the machine cannot be driven (1 problem)"}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        ServerProcess run;
        run.start(c.arguments);
        EXPECT_EQ(run.wait_for_exit(), c.status);
        const std::string output = run.output();
        for (const auto& text : c.said) EXPECT_NE(output.find(text), std::string::npos) << output;
        EXPECT_EQ(output.find("Server running!"), std::string::npos);
    }
}

// This machine has no Raspberry Pi pin controller: the gpiod board must say so and stop.
TEST_F(ServerTest, GpiodBoardWithoutAGpioChipEndsTheStartNamingTheFix) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        if (entry.path().filename().string().rfind("gpiochip", 0) == 0) {
            GTEST_SKIP() << "this machine has GPIO chips: the gpiod board would drive them";
        }
    }
    server.start({"--board=gpiod"});
    EXPECT_EQ(server.wait_for_exit(), 1);
    const std::string output = server.output();
    EXPECT_NE(output.find("gpiod board: no GPIO chip of the Raspberry Pi's pin controller"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("gpio-chip"), std::string::npos);
    EXPECT_EQ(output.find("Server running!"), std::string::npos);
}

// A start records the outputs it is about to drive before it takes anything, even one that
// fails; the safe state goes by that record and names each device it could not reach, with
// status 1 (this machine has neither the Pi's GPIO chip nor its I2C bus).
TEST_F(ServerTest, TheSafeStateGoesByTheRecordOfTheLastStartAndNamesWhatItCouldNotReach) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gpiochip", 0) == 0 || name.rfind("i2c-", 0) == 0) {
            GTEST_SKIP() << "this machine has GPIO or I2C devices: the safe state would drive them";
        }
    }
    server.start({"--board=gpiod"});
    EXPECT_EQ(server.wait_for_exit(), 1);
    const auto record = nlohmann::json::parse(server.read_file("outputs.json"));
    EXPECT_EQ(record.at("board"), "gpiod");
    EXPECT_FALSE(record.at("outputs").empty());
    EXPECT_EQ(record.at("expanders").size(), 4u);

    ServerProcess safe;
    safe.write_file("outputs.json", record.dump());
    safe.start({"--safe-state"});
    EXPECT_EQ(safe.wait_for_exit(), 1);
    const std::string said = safe.output();
    for (const char* text :
         {"Safe state: the I2C bus: ", "Safe state: the GPIO chip: ",
          "Safe state: 2 failures; every other output reached is low (gpiod "
          "board, from the record outputs.json: 0 lines of the Pi, 0 expanders)"}) {
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
    }
}

// The safe state needs nothing to parse: a server_config.json without document paths sends it to
// the working folder's documents, a broken one gives what can still be read of it (the board
// above all), and neither asks for an option.
TEST_F(ServerTest, TheSafeStateGoesOnWithABrokenOrPartialServerConfig) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gpiochip", 0) == 0 || name.rfind("i2c-", 0) == 0) {
            GTEST_SKIP() << "this machine has GPIO or I2C devices: the safe state would drive them";
        }
    }
    struct Case {
        std::string file;
        int status;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {R"({"board": "simulated"})",
         0,
         {"Safe state: no input-config set: ./input_config.json in the working folder",
          "Safe state: every output of the machine low, every expander pin an input (simulated "
          "board)"}},
        {R"({"board": "gpiod", "i2c-bus": 1 "lisy-port": "many", "input-config": "input_co)",
         1,
         {"Safe state: server_config.json is no valid JSON; read of it: board, i2c-bus;",
          "(gpiod board, from the documents:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ServerProcess run;
        run.write_file("server_config.json", c.file);
        run.start({"--safe-state"});
        EXPECT_EQ(run.wait_for_exit(), c.status);
        const std::string output = run.output();
        for (const auto& text : c.said) EXPECT_NE(output.find(text), std::string::npos) << output;
    }
}

// The version and the boards alone, with or without a machine's settings beside it.
TEST_F(ServerTest, VersionIsPrintedAlone) {
    for (const bool with_settings : {false, true}) {
        SCOPED_TRACE(with_settings ? "with server_config.json" : "without");
        ServerProcess run;
        if (!with_settings) run.remove_file("server_config.json");
        run.start({"--version"});
        EXPECT_EQ(run.wait_for_exit(), 0);
        const std::string output = run.output();
        EXPECT_EQ(output.rfind("tiltor_server " TILTOR_VERSION " (boards: simulated, gpiod", 0), 0u)
            << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

TEST_F(ServerTest, MissingRequiredOptionIsRejected) {
    server.remove_file("server_config.json");
    server.start({"--input-config=input_config.json"});
    EXPECT_EQ(server.wait_for_exit(), 78);
    const std::string output = server.output();
    EXPECT_NE(output.find("server_config.json not specified!"), std::string::npos);
    EXPECT_NE(output.find("Required option not specified: matrix-config"), std::string::npos);
    EXPECT_EQ(output.find("Created"), std::string::npos);
}

// The file names a port the test holds: the server starts only when the command line wins.
TEST_F(ServerTest, CommandLineOverridesTheFile) {
    Poco::Net::ServerSocket holder(Poco::Net::SocketAddress("0.0.0.0", 0));
    const int held = holder.address().port();
    auto config = json::parse(server.read_file("server_config.json"));
    config["input-port"] = held;
    server.write_file("server_config.json", config.dump());
    server.start_and_wait({"--input-port=any"});
    EXPECT_NE(server.output().find("Set input-port to " + std::to_string(held)), std::string::npos);
    EXPECT_NE(server.output().find("Set input-port to any"), std::string::npos);
    EXPECT_NE(server.port(), held);
    StreamClient client(server.port());
    subscribe(client);
}

// Servers started together, every port left to the system, each get ports of their own.
TEST(ServerPortsTest, ServersStartedTogetherNeverShareAPort) {
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<ServerProcess>());
        servers.back()->start();
    }
    std::set<int> ports;
    for (const auto& server : servers) {
        ASSERT_TRUE(server->wait_for_output("Server running!")) << server->output();
        for (const int port : {server->port(), server->panel_port(), server->lisy_port()}) {
            EXPECT_TRUE(ports.insert(port).second) << "port " << port << " given twice";
        }
    }
    StreamClient client(servers.back()->port());
    EXPECT_TRUE(
        tiltor_test::subscribe(client, servers.back()->simulation_socket(), SPINNER, "Spinner"));
}

// A port must be a whole number from 1 to 65535, in the file as on the command line.
TEST_F(ServerTest, UnusablePortsAreRejected) {
    struct Case {
        std::string option;       // on the command line, or empty
        std::string file_member;  // in server_config.json instead
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--input-port=abc", "", R"(command line: input-port "abc" is not a whole number)"},
        {"--input-port=9980abc", "", R"(command line: input-port "9980abc" is not a whole)"},
        {"--input-port=70000", "", "command line: input-port 70000 is outside 1-65535"},
        {"-o0", "", "command line: output-port 0 is outside 1-65535"},
        {"", R"("input-port": -1)", "server_config.json: input-port -1 is outside 1-65535"},
        {"", R"("input-port": "x")", R"(server_config.json: input-port "x" is not a whole)"},
        {"", R"("watchdog-milliseconds": 1.5)",
         R"(server_config.json: watchdog-milliseconds "1.5" is not a whole number)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ServerProcess broken;
        if (!c.file_member.empty()) {
            broken.write_file("server_config.json",
                              R"({"input-config": "input_config.json", )" + c.file_member + "}");
        }
        broken.start(c.option.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.option});
        EXPECT_EQ(broken.wait_for_exit(), 1);
        EXPECT_NE(broken.output().find(c.message), std::string::npos) << broken.output();
    }
}

TEST_F(ServerTest, ConfigurationErrorsNameTheFileAndExitWithStatusOne) {
    struct Case {
        std::string file;
        std::string content;  // empty: the file is missing
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lamp_config.json", "", "Configuration file lamp_config.json cannot be opened"},
        {"matrix_config.json", "not json",
         "Configuration file matrix_config.json [json.exception.parse_error"},
        {"display_config.json", R"({"display_board": {}, "displays": []})",
         "display_config.json: display_board: run is missing"},
        {"input_config.json",
         R"({"row": {"A": 1, "B": 2, "C": 3}, "col": {"A": 4, "B": 5, "C": 6}})",
         "input_config.json: data is missing"},
        // Documents that are each fine, but give one pin to a lamp and to the switch matrix.
        {"input_config.json",
         R"({"row": {"A": 21, "B": 22, "C": 23}, "col": {"A": 24, "B": 25, "C": 26}, "data": 97})",
         R"(input_config.json: data gives pin 97, which lamp "Shoot Again" address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ServerProcess broken;
        if (c.content.empty()) {
            broken.remove_file(c.file);
        } else {
            broken.write_file(c.file, c.content);
        }
        broken.start();
        EXPECT_EQ(broken.wait_for_exit(), 1);
        EXPECT_NE(broken.output().find(c.message), std::string::npos) << broken.output();
    }
}

TEST_F(ServerTest, StaleSocketIsReplacedButALiveServerIsNotDisturbed) {
    // A socket file that nobody listens on any more, as a killed server leaves it.
    std::filesystem::create_directories(server.runtime_directory());
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server.output_socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    server.start_and_wait();
    EXPECT_EQ(command("/lamps").status, 200);

    ServerProcess second;
    second.set_runtime_directory(server.runtime_directory());
    second.start();
    EXPECT_NE(second.wait_for_exit(), 0);
    EXPECT_NE(
        second.output().find("Another server is already listening on " + server.output_socket()),
        std::string::npos)
        << second.output();
    EXPECT_EQ(command("/lamps").status, 200);
}

TEST(FailedStartTest, EndsCleanlyWhenASocketIsTakenAfterTheNetworkFrontEndsStarted) {
    // The stream and LISY are listening, their first accepts queued on the network loop, when
    // the start fails: the loop must stop before they end. Repeated, so a sanitizer sees the
    // window between the two; a report changes the exit status and shows in the output.
    struct Case {
        std::string socket;
    };
    const std::vector<Case> cases = {{"S.tiltor_driver"}, {"S.tiltor_driver.sim"}};
    constexpr int REPEATS = 4;
    for (const Case& c : cases) {
        ServerProcess failing;
        std::filesystem::create_directories(failing.runtime_directory());
        const std::string taken = failing.runtime_directory() + "/" + c.socket;
        Poco::Net::ServerSocket listener{Poco::Net::SocketAddress(taken)};
        for (int repeat = 0; repeat < REPEATS; ++repeat) {
            SCOPED_TRACE(c.socket + " #" + std::to_string(repeat));
            failing.start();
            const int status = failing.wait_for_exit();
            const std::string output = failing.output();
            EXPECT_NE(output.find("Another server is already listening on " + taken),
                      std::string::npos)
                << output;
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(status, EX_SOFTWARE) << output;
        }
    }
}

// A runtime directory someone else could write in is refused before any socket is bound in
// it, naming the directory and the fix; a socket planted there is never answered.
TEST_F(ServerTest, ARuntimeDirectoryOthersCouldWriteInIsRefused) {
    struct Case {
        std::string name;
        mode_t mode;
        uid_t owner;
        std::string message;
    };
    const uid_t me = geteuid();
    const uid_t other = me == 65534 ? 65533 : 65534;
    const std::vector<Case> cases = {
        {"world-writable", 0777, me, "is writable by others (mode 0777); make it private"},
        {"group-writable", 0770, me, "is writable by others (mode 0770)"},
        {"another user's", 0700, other,
         "belongs to another user (uid " + std::to_string(other) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess refused;
        const std::string directory = refused.runtime_directory();
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        ASSERT_EQ(chmod(directory.c_str(), c.mode), 0);
        if (c.owner != me && chown(directory.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            GTEST_SKIP() << "cannot give a directory to another user here";
        }
        refused.start();
        EXPECT_NE(refused.wait_for_exit(), 0);
        EXPECT_NE(refused.output().find("The runtime directory " + directory), std::string::npos)
            << refused.output();
        EXPECT_NE(refused.output().find(c.message), std::string::npos) << refused.output();
        EXPECT_FALSE(std::filesystem::exists(refused.output_socket()));
    }
}

// The LISY front end of the real server: one client at a time, and every output off when the
// client goes, sends garbage or stops sending watchdogs.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;

namespace {

constexpr int TILT_LAMP_PIN = 103;    // lamp 6 in the lamp document's order
constexpr int LEFT_FLIPPER_PIN = 73;  // coil 5: after the five solenoids

class LisyServerTest : public testing::Test {
protected:
    void SetUp() override { server.start_and_wait(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "server output:\n" << server.output() << std::endl;
    }

    Poco::Net::StreamSocket connect() {
        Poco::Net::StreamSocket socket;
        socket.connect(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.lisy_port())));
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        return socket;
    }
    static void send(Poco::Net::StreamSocket& socket, const std::vector<int>& bytes) {
        std::string text;
        for (int b : bytes) text += static_cast<char>(b);
        socket.sendBytes(text.data(), static_cast<int>(text.size()));
    }
    static std::string receive(Poco::Net::StreamSocket& socket, size_t size) {
        std::string text;
        char buffer[64];
        while (text.size() < size) {
            const int n = socket.receiveBytes(
                buffer, static_cast<int>(std::min(sizeof buffer, size - text.size())));
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    int level(int pin) {
        return nlohmann::json::parse(
                   http(server.simulation_socket(), "/pins/" + std::to_string(pin)).body)
            .at("level");
    }
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    ServerProcess server;
};

}  // namespace

TEST_F(LisyServerTest, AClientDrivesTheMachineAndPollsItsSwitches) {
    auto client = connect();
    send(client, {0x64});
    EXPECT_EQ(receive(client, 1), std::string(1, '\0'));
    send(client, {0x00});
    EXPECT_EQ(receive(client, 7), std::string("tiltor") + '\0');
    send(client, {0x0B, 6});  // the Tilt lamp
    ASSERT_TRUE(eventually([&] { return level(TILT_LAMP_PIN) == 1; }));
    ASSERT_EQ(set_switch(server.simulation_socket(), 7, true), 200);  // the tilt switch
    std::string change;
    ASSERT_TRUE(eventually([&] {
        send(client, {0x29});
        change = receive(client, 1);
        return change != std::string(1, '\x7F');
    }));
    EXPECT_EQ(change, std::string(1, static_cast<char>(0x80 | 7)));
}

TEST_F(LisyServerTest, ASecondClientIsRefusedAndTheFirstGoesOn) {
    auto first = connect();
    auto second = connect();
    char byte;
    EXPECT_EQ(second.receiveBytes(&byte, 1), 0);  // closed by the server
    EXPECT_TRUE(server.wait_for_output("LISY: refused a second client 127.0.0.1:"));
    send(first, {0x65});
    EXPECT_EQ(receive(first, 1), std::string(1, '\0'));
}

// A client that goes, or sends a byte that starts no command: every output off.
TEST_F(LisyServerTest, AClientThatGoesOrSendsGarbageLeavesEveryOutputOff) {
    struct Case {
        const char* what;
        std::vector<int> last_bytes;  // none: the client just closes
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"vanishes", {}, "has gone; every output switched off"},
        {"garbage", {0x99}, "sent 0x99, which starts no command; connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = connect();
        send(client, {0x0B, 6, 0x15, 64});  // the Tilt lamp, the left flipper relay
        ASSERT_TRUE(
            eventually([&] { return level(TILT_LAMP_PIN) == 1 && level(LEFT_FLIPPER_PIN) == 1; }));
        if (c.last_bytes.empty()) {
            client.close();
        } else {
            send(client, c.last_bytes);
        }
        EXPECT_TRUE(
            eventually([&] { return level(TILT_LAMP_PIN) == 0 && level(LEFT_FLIPPER_PIN) == 0; }));
        EXPECT_TRUE(server.wait_for_output(c.warning));
    }
}

// A lapsed watchdog closes the connection too: MPF stops with an error instead of playing on
// with dead flippers.
TEST_F(LisyServerTest, WithoutAWatchdogForASecondEverythingGoesOffAndTheConnectionCloses) {
    auto client = connect();
    EXPECT_TRUE(server.wait_for_output("LISY: client 127.0.0.1:"));  // its arrival
    send(client, {0x65});
    EXPECT_EQ(receive(client, 1), std::string(1, '\0'));
    send(client, {0x0B, 6});
    ASSERT_TRUE(eventually([&] { return level(TILT_LAMP_PIN) == 1; }));
    EXPECT_TRUE(server.wait_for_output(
        "sent no watchdog for 1 s: its rules cleared and the connection closed"));
    // Off through the bus owner, which may write it after the line is said.
    EXPECT_TRUE(eventually([&] { return level(TILT_LAMP_PIN) == 0; }));
    char byte;
    EXPECT_EQ(client.receiveBytes(&byte, 1), 0) << "the connection is closed";
}

// The example's rule document pulses the left slingshot; MPF sets its own rule on that coil:
// one closure fires the coil once, the document's rule is listed as stepping aside for MPF
// (every document rule does while it is connected), and it is back when MPF goes.
TEST_F(LisyServerTest, OneClosureNeverKicksTwice) {
    constexpr int SLING_SWITCH = 8, SLING_COIL_PIN = 66;
    auto rule = [&](const std::string& name) {
        const auto listing = nlohmann::json::parse(http(server.output_socket(), "/rules").body);
        for (const auto& listed : listing.at("rules"))
            if (listed.at("name") == name) return listed;
        return nlohmann::json();
    };
    auto rose = [&] {
        return nlohmann::json::parse(
                   http(server.simulation_socket(), "/pins/" + std::to_string(SLING_COIL_PIN)).body)
            .at("rose_ns")
            .get<int64_t>();
    };
    auto firings = [&] {
        return nlohmann::json::parse(http(server.output_socket(), "/status").body)
            .at("rule_firings")
            .get<uint64_t>();
    };
    auto client = connect();
    send(client, {0x3C, 1, SLING_SWITCH, 0, 0, 30, 0xFF, 0, 1, 0, 0});
    ASSERT_TRUE(eventually([&] { return !rule("mpf coil 1").is_null(); }));
    EXPECT_EQ(
        rule("left sling").value("stepped_aside_for", "").rfind("the LISY client 127.0.0.1:", 0),
        0u);
    EXPECT_EQ(rule("left flipper").value("stepped_aside_for", "").rfind("the LISY client", 0), 0u);
    EXPECT_TRUE(server.wait_for_output("Rule \"left sling\" steps aside while the LISY client"));
    const int64_t before = rose();
    const uint64_t fired = firings();
    ASSERT_EQ(set_switch(server.simulation_socket(), SLING_SWITCH, true), 200);
    ASSERT_TRUE(eventually([&] { return rose() != before; }));
    const int64_t first = rose();
    std::this_thread::sleep_for(300ms);  // a second kick would come after 40 ms and the rest
    EXPECT_EQ(rose(), first);
    EXPECT_EQ(firings(), fired + 1);
    set_switch(server.simulation_socket(), SLING_SWITCH, false);
    client.close();
    EXPECT_TRUE(eventually([&] { return rule("mpf coil 1").is_null(); }));
    EXPECT_TRUE(eventually([&] { return !rule("left sling").contains("stepped_aside_for"); }));
}

// The watchdog is its client's: client A feeds it once and goes; client B, 0.6 s later, sets a
// rule that is still there at 1.4 s, with no word of a missing watchdog.
TEST_F(LisyServerTest, TheWatchdogEndsWithItsClient) {
    auto first = connect();
    send(first, {0x65});
    EXPECT_EQ(receive(first, 1), std::string(1, '\0'));
    const auto fed = std::chrono::steady_clock::now();
    first.close();
    ASSERT_TRUE(server.wait_for_output("has gone; every output switched off"));
    std::this_thread::sleep_until(fed + 600ms);
    auto second = connect();
    send(second, {0x3C, 1, 8, 0, 0, 30, 0xFF, 0, 1, 0, 0});
    std::this_thread::sleep_until(fed + 1400ms);
    const auto rules = nlohmann::json::parse(http(server.output_socket(), "/rules").body);
    bool kept = false;
    for (const auto& listed : rules.at("rules")) kept = kept || listed.at("name") == "mpf coil 1";
    EXPECT_TRUE(kept) << rules.dump();
    EXPECT_EQ(server.output().find("no watchdog for 1 s"), std::string::npos);
}

// /status names the LISY client and its watchdog (the panel shows the same).
TEST_F(LisyServerTest, TheStatusNamesTheClientAndItsWatchdog) {
    auto lisy = [&] {
        return nlohmann::json::parse(http(server.output_socket(), "/status").body).at("lisy");
    };
    EXPECT_EQ(lisy(), (nlohmann::json{{"client", nullptr},
                                      {"coil_limits", nlohmann::json::array()},
                                      {"holds_on_solenoids", 0},
                                      {"watchdog", "off"}}));
    auto client = connect();
    ASSERT_TRUE(eventually([&] { return !lisy().at("client").is_null(); }));
    EXPECT_EQ(lisy().at("client").get<std::string>().rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(lisy().at("watchdog"), "off");
    send(client, {0x65});
    EXPECT_EQ(receive(client, 1), std::string(1, '\0'));
    EXPECT_EQ(lisy().at("watchdog"), "armed");
    // A flipper's hold rule on coil 4, the knocker (a config numbered for another machine).
    send(client, {0x3C, 4, 48, 0, 0, 30, 0xFF, 0xFF, 3, 0, 0});
    EXPECT_TRUE(eventually([&] { return lisy().at("holds_on_solenoids") == 1; }));
    client.close();
    EXPECT_TRUE(eventually([&] { return lisy().at("client").is_null(); }));
}

// A client that has sent nothing for a few seconds without a watchdog gives its place to the
// next; one that has sent a watchdog keeps it until the watchdog lapses.
TEST_F(LisyServerTest, ASilentClientGivesItsPlaceToTheNext) {
    auto silent = connect();
    EXPECT_TRUE(server.wait_for_output("LISY: client 127.0.0.1:"));
    Poco::Net::StreamSocket next;
    ASSERT_TRUE(eventually([&] {
        try {  // refused (closed at once) until the first has been silent long enough
            next = connect();
            send(next, {0x65});
            return receive(next, 1) == std::string(1, '\0');
        } catch (const Poco::Exception&) {
            return false;
        }
    }));
    EXPECT_TRUE(server.wait_for_output("without a watchdog: its place goes to 127.0.0.1:"));
    char byte;
    EXPECT_EQ(silent.receiveBytes(&byte, 1), 0) << "the silent client is closed";
}

// A client that sends and never reads is cut off once a megabyte waits, with one warning.
TEST_F(LisyServerTest, AClientThatNeverReadsIsCutOff) {
    auto client = connect();
    const std::string names(64 * 1024, '\0');  // "hardware" 65 536 times: 7 answer bytes each
    try {
        for (int i = 0; i < 200; ++i)
            client.sendBytes(names.data(), static_cast<int>(names.size()));
    } catch (const Poco::Exception&) {
        // cut off while sending: what the test wants
    }
    EXPECT_TRUE(
        server.wait_for_output("bytes unread or undone (at most 1048576); connection closed"));
}

// A light show on the full-size machine while its first lamp expander does not answer (each
// write to it is retried until the chip takes it): 64 one-lamp changes and a frame of modern
// lights every step, 30 steps a second; the watchdogs, sent four times as often as needed, are
// answered throughout: no lamp command waits for the bus.
TEST(LisyShowTest, ALightShowNeverWaitsForTheBus) {
    ServerProcess server;
    server.use_documents_of(std::string(TILTOR_EXAMPLES_DIR) + "/full");
    server.start_and_wait();
    ASSERT_EQ(http(server.simulation_socket(), "/expanders/34/fail/4000").status, 200);
    Poco::Net::StreamSocket client;
    client.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.lisy_port())));
    client.setReceiveTimeout(Poco::Timespan(10, 0));
    auto next_watchdog = std::chrono::steady_clock::now();
    const auto end = next_watchdog + 3s;
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        // Every lamp switched by its own command, then back by a frame.
        std::string step;
        for (char lamp = 0; lamp < 64; ++lamp) step += {char(n % 2 ? 0x0B : 0x0C), lamp};
        step += std::string{0x0D, 0, 0, 0, 0, 64} + std::string(64, n % 2 ? '\0' : '\xFF');
        if (std::chrono::steady_clock::now() >= next_watchdog) {
            client.sendBytes("\x65", 1);
            char answer = 1;
            ASSERT_EQ(client.receiveBytes(&answer, 1), 1) << server.output();
            EXPECT_EQ(answer, 0);
            next_watchdog += 250ms;
        }
        client.sendBytes(step.data(), static_cast<int>(step.size()));
        std::this_thread::sleep_for(33ms);
    }
    EXPECT_EQ(server.output().find("sent no watchdog"), std::string::npos) << server.output();
}

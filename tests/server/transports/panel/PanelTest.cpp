// The browser panel of the real server: its state, its push, its controls and who may use them.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int TILT_LAMP_PIN = 103;

class PanelTest : public testing::Test {
protected:
    void SetUp() override { server.start_and_wait(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "server output:\n" << server.output() << std::endl;
    }

    // One request to the panel; `headers` are added as given.
    HttpReply panel(const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& address = "127.0.0.1") {
        Poco::Net::HTTPClientSession session(address,
                                             static_cast<Poco::UInt16>(server.panel_port()));
        Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& [name, value] : headers) request.set(name, value);
        return exchange(session, request);
    }

    json state() { return json::parse(panel("GET", "/state").body); }

    static bool item_on(const json& state, const std::string& kind, const std::string& name) {
        for (const auto& item : state.at(kind))
            if (item.at("name") == name) return item.at("on");
        throw std::runtime_error("no " + kind + " " + name);
    }

    // Whether a push opens (one past the limit is answered 503, which the WebSocket client
    // reports as an exception).
    bool push_opens() {
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(server.panel_port()));
        Poco::Net::HTTPRequest request("GET", "/push", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        try {
            Poco::Net::WebSocket opened(session, request, response);
            return true;
        } catch (const Poco::Net::WebSocketException&) {
            return false;
        }
    }

    int pin_level(int pin) {
        return json::parse(http(server.simulation_socket(), "/pins/" + std::to_string(pin)).body)
            .at("level");
    }

    ServerProcess server;
};

}  // namespace

TEST_F(PanelTest, PageAndStateDescribeTheMachine) {
    const auto page = panel("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("data-kind"), std::string::npos);
    EXPECT_EQ(page.body.find("http"), std::string::npos)
        << "the page fetches nothing from elsewhere";

    const json now = state();
    EXPECT_TRUE(now.at("simulated"));
    EXPECT_EQ(now.at("switches").size(), 13u);
    EXPECT_EQ(now.at("displays").size(), 5u);
    EXPECT_EQ(now.at("rules").size(), 5u);
    EXPECT_FALSE(item_on(now, "lamps", "Tilt"));
    // The example serves MPF: each output shows the number MPF knows it by.
    auto lisy = [&](const char* kind, const char* name) {
        for (const auto& item : now.at(kind))
            if (item.at("name") == name) return item.value("lisy", -1);
        return -2;
    };
    EXPECT_EQ(lisy("lamps", "Tilt"), 6);
    EXPECT_EQ(lisy("solenoids", "Knocker"), 4);
    EXPECT_EQ(lisy("flippers", "Right Flipper"), 65);  // relays from 64
    EXPECT_EQ(now.at("displays").at(0).value("lisy", -1),
              now.at("displays").at(0).at("number").get<int>() - 1);
}

TEST_F(PanelTest, ChangesArriveAsPushes) {
    Poco::Net::HTTPClientSession session("127.0.0.1",
                                         static_cast<Poco::UInt16>(server.panel_port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/push",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket socket(session, request, response);
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    auto next = [&] {
        char buffer[65536];
        int flags = 0;
        const int size = socket.receiveFrame(buffer, sizeof buffer, flags);
        return json::parse(std::string(buffer, static_cast<size_t>(size)));
    };
    EXPECT_FALSE(item_on(next(), "lamps", "Tilt"));  // the state as it is, at once
    ASSERT_EQ(http(server.output_socket(), "/lamps/Tilt/activate").status, 200);
    json pushed;
    do {
        pushed = next();
    } while (!item_on(pushed, "lamps", "Tilt"));
    ASSERT_EQ(set_switch(server.simulation_socket(), 7, true), 200);
    do {
        pushed = next();
    } while (pushed.at("events").empty());
    EXPECT_EQ(pushed.at("events")[0].at("name"), "Tilt");
    EXPECT_TRUE(pushed.at("events")[0].at("closed"));
    socket.shutdown();
}

// Controls go through the command handler: the same answers, the same pins.
TEST_F(PanelTest, ControlsActOnTheMachine) {
    const auto on = panel("POST", "/command/lamps/Tilt/activate",
                          {{"Origin", "http://127.0.0.1:" + std::to_string(server.panel_port())}});
    EXPECT_EQ(on.status, 200);
    EXPECT_EQ(pin_level(TILT_LAMP_PIN), 1);
    const auto unknown = panel("POST", "/command/lamps/Nosuch/activate");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.reason, R"(Not found: No lamp with name "Nosuch"!)");
    EXPECT_EQ(panel("POST", "/command/displays/2/write_score/4711").status, 200);
    json now = state();
    EXPECT_EQ(now.at("displays")[1].at("content"), "0004711");
    EXPECT_TRUE(now.at("displays")[1].at("lit"));
    EXPECT_EQ(panel("POST", "/command/deactivate").status, 200);  // the board goes dark
    now = state();
    EXPECT_FALSE(now.at("displays")[1].at("lit"));
    EXPECT_EQ(panel("POST", "/command/activate").status, 200);

    StreamClient client(server.port());
    ASSERT_TRUE(subscribe(client, server.simulation_socket(), 32, "Spinner"));
    EXPECT_EQ(panel("POST", "/switches/Outhole/press").status, 200);
    EXPECT_TRUE(client.wait_for("Outhole", 5s));
    const auto refused = panel("POST", "/switches/Nosuch/press");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.refusal, "no_such_item");
}

// Commands from the command socket and from the panel are listed, newest first, with status.
TEST_F(PanelTest, TheServersStatusIsShown) {
    const json shown = state().at("status");
    EXPECT_EQ(shown.at("scan_period_us"), 500);
    EXPECT_GT(shown.at("passes").get<uint64_t>(), 0u);
}

TEST_F(PanelTest, CommandsAreListedWithTheirStatus) {
    EXPECT_EQ(http(server.output_socket(), "/lamps/Tilt/activate").status, 200);
    EXPECT_EQ(panel("POST", "/command/lamps/Nosuch/activate").status, 404);
    const json commands = state().at("commands");
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].at("path"), "/lamps/Nosuch/activate");
    EXPECT_EQ(commands[0].at("status"), 404);
    EXPECT_EQ(commands[1].at("path"), "/lamps/Tilt/activate");
    EXPECT_EQ(commands[1].at("status"), 200);
    EXPECT_EQ(commands[1].at("time").get<std::string>().size(), 12u);  // HH:MM:SS.mmm
    for (int i = 0; i < 60; ++i) http(server.output_socket(), "/watchdog");
    EXPECT_EQ(state().at("commands").size(), 50u);
}

// Another page in the same browser, a name pointed at this machine, or a plain link: nothing
// happens.
TEST_F(PanelTest, ForeignRequestsAreRefused) {
    const std::string port = std::to_string(server.panel_port());
    struct Case {
        std::string method, path;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"POST", "/command/lamps/Tilt/activate", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/command/lamps/Tilt/activate", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"POST", "/command/lamps/Tilt/activate", {{"Host", "evil.example:" + port}}, 403},
        {"GET", "/state", {{"Origin", "http://evil.example"}}, 403},
        {"GET", "/command/lamps/Tilt/activate", {}, 405},
        {"POST", "/state", {}, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        EXPECT_EQ(panel(c.method, c.path, c.headers).status, c.status);
    }
    EXPECT_EQ(pin_level(TILT_LAMP_PIN), 0);
    EXPECT_FALSE(item_on(state(), "lamps", "Tilt"));
}

TEST_F(PanelTest, ListensOnlyOnItsAddress) {
    // The whole of 127/8 is this machine, but the panel is bound to 127.0.0.1 alone.
    EXPECT_THROW(panel("GET", "/state", {}, "127.0.0.2"), Poco::Net::NetException);
}

TEST(PanelSettingsTest, PortZeroRunsWithoutThePanelAndABusyChosenPortIsAnError) {
    ServerProcess without;
    without.start_and_wait({"--panel-port=0"});
    // Not by connecting to the port it would have used: tests side by side may hold it by now.
    EXPECT_EQ(without.output().find("Panel: http://"), std::string::npos) << without.output();
    EXPECT_NE(without.output().find("Set panel-port to 0"), std::string::npos);

    ServerProcess first, second;
    first.start_and_wait();
    second.start({"--panel-port=" + std::to_string(first.panel_port())});
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.output().find("panel-port: cannot listen on 127.0.0.1:"), std::string::npos)
        << second.output();
}

// A second machine on the same host with the panel left at its default: the default port is
// taken (here by the test, or by whatever already holds it), so it runs without a panel.
TEST(PanelSettingsTest, ATakenDefaultPortCostsOnlyThePanel) {
    std::unique_ptr<Poco::Net::ServerSocket> holder;
    try {
        holder =
            std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 9982));
    } catch (const Poco::Exception&) {  // someone else holds it: just as good
    }
    ServerProcess server;
    auto config = json::parse(server.read_file("server_config.json"));
    config.erase("panel-port");
    server.write_file("server_config.json", config.dump());
    server.start_and_wait();
    EXPECT_NE(server.output().find("the default port 127.0.0.1:9982 is taken"), std::string::npos)
        << server.output();
    EXPECT_NE(server.output().find("Set panel-port to a free port"), std::string::npos);
    EXPECT_EQ(http(server.output_socket(), "/lamps").status, 200);
}

// Listening on every interface, the panel still serves only requests that name this machine;
// loopback in any of its spellings is this machine, and a request must name a host.
TEST(PanelHostTest, OnEveryInterfaceTheHostIsStillChecked) {
    ServerProcess server;
    server.start_and_wait({"--panel-address=0.0.0.0"});
    const std::string port = std::to_string(server.panel_port());
    struct Case {
        std::string host;  // empty: no Host header
        std::string status_line;
    };
    const std::vector<Case> cases = {
        {"evil.example:" + port, "HTTP/1.1 403 Host \"evil.example:" + port + "\" is not"},
        {"evil.example.:" + port, "HTTP/1.1 403 "},
        {"127.0.0.1.evil.example:" + port, "HTTP/1.1 403 "},
        {"127.0.0.1:" + port, "HTTP/1.1 200 OK\r\n"},
        {"0x7f000001:" + port, "HTTP/1.1 200 OK\r\n"},
        {"localhost.:" + port, "HTTP/1.1 200 OK\r\n"},
        {"LocalHost:" + port, "HTTP/1.1 200 OK\r\n"},
        {"[::1]:" + port, "HTTP/1.1 200 OK\r\n"},
        {"", "HTTP/1.1 400 No Host header\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Poco::Net::StreamSocket socket;
        socket.connect(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.panel_port())));
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        const std::string reply = raw_exchange(socket, "GET /state HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line) << reply;
    }
    Poco::Net::StreamSocket socket;
    socket.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.panel_port())));
    const std::string reply = raw_exchange(
        socket, "POST /command/lamps/Tilt/activate HTTP/1.1\r\nHost: evil.example:" + port +
                    "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply;
    const auto level = json::parse(http(server.simulation_socket(), "/pins/103").body).at("level");
    EXPECT_EQ(level, 0);
}

// Open pushes hold a thread each, up to a stated limit; past it a push is refused at once, and
// the page and the state are served all the while.
TEST_F(PanelTest, PushesUpToTheirLimitLeaveRequestsServed) {
    constexpr int MOST_PUSHES = 16;
    std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> sessions;
    std::vector<std::unique_ptr<Poco::Net::WebSocket>> pushes;
    for (int i = 0; i < MOST_PUSHES; ++i) {
        sessions.push_back(std::make_unique<Poco::Net::HTTPClientSession>(
            "127.0.0.1", static_cast<Poco::UInt16>(server.panel_port())));
        sessions.back()->setTimeout(Poco::Timespan(20, 0));
        Poco::Net::HTTPRequest request("GET", "/push", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        pushes.push_back(
            std::make_unique<Poco::Net::WebSocket>(*sessions.back(), request, response));
    }
    EXPECT_EQ(panel("GET", "/state").status, 200);
    const auto refused = panel("GET", "/push");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.reason, "Too many open panels (16)");
    pushes.pop_back();  // closed: its place is free again
    sessions.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool opened = false;
    while (!(opened = push_opens()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(opened);
}

// Pushes whose pages never read: each is closed once its sends stall, so that they cannot hold
// the panel's threads (nor its end) while the state keeps changing.
TEST_F(PanelTest, PushesThatNeverReadAreClosedOnceTheirSendsStall) {
    constexpr int MOST_PUSHES = 16;
    const std::string upgrade =
        "GET /push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.panel_port()) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < MOST_PUSHES; ++i) {
        stalled.push_back(never_reading_client(server.panel_port()));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_EQ(::send(stalled.back(), upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(upgrade.size()));
    }
    // The lamp switched on and off: every push has a new state to send, again and again.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool opened = false;
    for (int i = 0; !opened && std::chrono::steady_clock::now() < deadline; ++i) {
        http(server.output_socket(), i % 2 == 0 ? "/lamps/Tilt/activate" : "/lamps/Tilt/deactivate",
             "POST");
        std::this_thread::sleep_for(60ms);  // past the push interval: each change is sent
        if (i % 20 == 19) opened = push_opens();
    }
    EXPECT_TRUE(opened);
    for (const int fd : stalled) ::close(fd);
}

// The event stream's one event loop, and what /status says of the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr long POOL_GROWTH = 10;

long thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class StreamTest : public testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "server output:\n" << server.output() << std::endl;
    }
    json status() { return json::parse(http(server.output_socket(), "/status").body); }
    bool closed(const std::string& name) {
        const auto reply = http(server.output_socket(), "/switches/" + name);
        return json::parse(reply.body).at("closed").get<bool>();
    }
    // Closes the switch and waits until the scanner has accepted the closure.
    void close_switch(int address, const std::string& name) {
        ASSERT_EQ(set_switch(server.simulation_socket(), address, true), 200);
        ASSERT_TRUE(wait_until([&] { return closed(name); })) << name;
    }

    ServerProcess server;
};

struct Switch {
    int address;
    std::string name;  // as a path segment
    std::string event_name;
};

}  // namespace

// 200 clients on the threads that served one (the HTTP servers' pools may add a thread or two
// as requests come; a thread per client would add 199); each gets every event, in the order
// accepted (the presses go from high priority to low, so no client's queue may reorder them).
TEST_F(StreamTest, TwoHundredClientsAreServedWithoutAThreadEach) {
    server.start_and_wait();
    std::vector<std::unique_ptr<StreamClient>> clients;
    clients.push_back(std::make_unique<StreamClient>(server.port()));
    ASSERT_TRUE(clients.back()->ping());
    const long threads_one_client = thread_count(server.process_id());
    while (clients.size() < 200) {
        clients.push_back(std::make_unique<StreamClient>(server.port()));
        ASSERT_TRUE(clients.back()->ping());
    }
    EXPECT_LT(thread_count(server.process_id()), threads_one_client + POOL_GROWTH);
    EXPECT_EQ(status().at("stream_clients"), 200);

    const std::vector<Switch> presses = {{7, "Tilt", "Tilt"},
                                         {0, "Outhole", "Outhole"},
                                         {48, "Left%20Flipper%20Button", "Left Flipper Button"},
                                         {16, "Pop%20Bumper", "Pop Bumper"},
                                         {40, "Drop%20Target", "Drop Target"},
                                         {32, "Spinner", "Spinner"}};
    for (const auto& press : presses) close_switch(press.address, press.name);
    for (size_t c = 0; c < clients.size(); ++c) {
        for (const auto& press : presses) {
            const auto text = clients[c]->next(10s);
            ASSERT_TRUE(text) << "client " << c << " is missing " << press.event_name;
            EXPECT_EQ(event_name(*text), press.event_name) << "client " << c;
        }
    }
    EXPECT_LT(thread_count(server.process_id()), threads_one_client + POOL_GROWTH);
}

TEST_F(StreamTest, StatusTellsTheScannerTheStreamTheRulesAndTheWatchdog) {
    server.start_and_wait({"--scan-period-microseconds=1000"});
    StreamClient client(server.port());
    ASSERT_TRUE(client.ping());
    // The scanner's first passes may still be to come on a loaded machine.
    json before = status();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         before.at("passes").get<uint64_t>() == 0 && std::chrono::steady_clock::now() < until;
         before = status()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(before.at("scan_period_us"), 1000);
    EXPECT_GT(before.at("passes").get<uint64_t>(), 0u);
    EXPECT_LE(before.at("late_passes").get<uint64_t>(), before.at("passes").get<uint64_t>());
    EXPECT_GE(before.at("worst_lateness_us").get<int64_t>(), 0);
    EXPECT_EQ(before.at("stream_clients"), 1);
    EXPECT_EQ(before.at("watchdog"), "off");
    EXPECT_GE(before.at("uptime_seconds").get<double>(), 0.0);

    close_switch(8, "Left%20Slingshot");  // its rule is enabled in the example: a pulse
    ASSERT_TRUE(client.wait_for("Left Slingshot"));
    const json after = status();
    EXPECT_EQ(after.at("events_delivered").get<uint64_t>(),
              before.at("events_delivered").get<uint64_t>() + 1);
    EXPECT_EQ(after.at("rule_firings").get<uint64_t>(),
              before.at("rule_firings").get<uint64_t>() + 1);
    EXPECT_GT(after.at("passes").get<uint64_t>(), before.at("passes").get<uint64_t>());
}

TEST_F(StreamTest, ATakenInputPortEndsTheStart) {
    server.start_and_wait();
    ServerProcess second;
    second.start({"--input-port=" + std::to_string(server.port())});
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.output().find("input-port: cannot listen on port " +
                                   std::to_string(server.port()) + ": Address already in use"),
              std::string::npos)
        << second.output();
}

TEST_F(StreamTest, TheReplacedScanIntervalIsAWarning) {
    server.start_and_wait({"--scan-interval-microseconds=100"});
    EXPECT_NE(server.output().find("scan-interval-microseconds is ignored"), std::string::npos);
    EXPECT_EQ(status().at("scan_period_us"), 500);
}

// Pongs wait in the same bounded queue as events: a client that pings and never reads is cut
// off with one warning, however many pings it sends.
TEST_F(StreamTest, AClientThatPingsAndNeverReadsIsCutOff) {
    server.start_and_wait({"--stream-backlog=200"});
    const int stuck = never_reading_client(server.port());
    ASSERT_GE(stuck, 0);
    std::string pings;
    for (int i = 0; i < 1000; ++i) pings += R"({"ping":1})";
    // At most 100 000 pings; the server's cut-off ends the sending sooner.
    for (int i = 0; i < 100; ++i) {
        if (::send(stuck, pings.data(), pings.size(), MSG_NOSIGNAL) < 0) break;
    }
    const std::string warning = "fell more than 200 events (or 1 MiB) behind and was disconnected";
    EXPECT_TRUE(server.wait_for_output(warning));
    EXPECT_TRUE(wait_until([&] { return status().at("stream_clients") == 0; }));
    ::close(stuck);
    const std::string output = server.output();
    EXPECT_EQ(output.find(warning), output.rfind(warning));
}

// A client that closes is forgotten when it closes, not at the next event: connect-and-close
// cycles cannot use up the server's descriptors while no switch changes.
TEST_F(StreamTest, ClosedClientsAreForgottenAtOnce) {
    server.start_and_wait();
    for (int i = 0; i < 20; ++i) {
        StreamClient client(server.port());
        ASSERT_TRUE(client.ping());
    }
    EXPECT_TRUE(wait_until([&] { return status().at("stream_clients") == 0; })) << status().dump();
}

// Past the most clients the stream keeps, a new client is closed at once, with one warning for
// the lot; once a client leaves, the next is served again.
TEST_F(StreamTest, ClientsPastTheLimitAreRefusedWithOneWarning) {
    constexpr int MOST_CLIENTS = 256;
    server.start_and_wait();
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < MOST_CLIENTS; ++i) {
        clients.push_back(std::make_unique<StreamClient>(server.port()));
        ASSERT_TRUE(clients.back()->ping());
    }
    for (int i = 0; i < 4; ++i) {
        const int refused = never_reading_client(server.port());
        ASSERT_GE(refused, 0);
        const timeval limit{20, 0};
        setsockopt(refused, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        EXPECT_EQ(::recv(refused, &byte, 1, 0), 0) << "client " << i << " was kept";
        ::close(refused);
    }
    const std::string warning = "clients connected already; refusing";
    const std::string output = server.output();
    EXPECT_NE(output.find(warning), std::string::npos);
    EXPECT_EQ(output.find(warning), output.rfind(warning));
    clients.pop_back();
    ASSERT_TRUE(wait_until([&] { return status().at("stream_clients") == MOST_CLIENTS - 1; }));
    StreamClient next(server.port());
    EXPECT_TRUE(next.ping());
}

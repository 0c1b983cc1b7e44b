// The command and simulation sockets against peers that send too little, too slowly, too much
// or not HTTP: each is answered or closed by the server, and a well-behaved command still goes
// through.
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;

namespace {

// The most connections a socket holds while their requests arrive (beyond it the oldest goes).
constexpr int WAITING_CONNECTIONS = 128;

Poco::Net::StreamSocket connect_to(const std::string& path) {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress(path));
    return socket;
}

class RequestGateTest : public testing::Test {
protected:
    void SetUp() override { server.start_and_wait(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "server output:\n" << server.output() << std::endl;
    }
    ServerProcess server;
};

}  // namespace

// The whole request has one deadline: a peer that keeps sending a byte now and then is closed
// all the same.
TEST_F(RequestGateTest, ARequestThatNeverEndsIsClosedAtItsDeadline) {
    auto socket = connect_to(server.output_socket());
    // One header value, a byte at a time: far from any limit on its size or on the field count.
    socket.sendBytes("GET /lamps HTTP/1.1\r\nX: ", 24);
    socket.setReceiveTimeout(Poco::Timespan(0, 200 * 1000));
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    bool closed = false;
    char buffer[256];
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        try {
            socket.sendBytes("y", 1);
            closed = socket.receiveBytes(buffer, sizeof buffer) <= 0;
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {  // reset, broken pipe: closed by the server
            closed = true;
        }
    }
    EXPECT_TRUE(closed);
}

// More idle connections than the socket holds: the oldest are closed, and a command sent
// meanwhile is carried out.
TEST_F(RequestGateTest, IdleConnectionsNeverStopACommand) {
    std::vector<Poco::Net::StreamSocket> idle;
    for (int i = 0; i < 2 * WAITING_CONNECTIONS; ++i)
        idle.push_back(connect_to(server.output_socket()));
    EXPECT_EQ(http(server.output_socket(), "/watchdog").status, 200);
    EXPECT_EQ(http(server.simulation_socket(), "/switches").status, 200);
    EXPECT_TRUE(closed_by_server(idle.front(), 20s));
}

// What the sockets answer to requests a thread never sees, and to the ones it does.
TEST_F(RequestGateTest, EachRequestIsAnsweredByItsForm) {
    struct Case {
        std::string request;
        std::string status_line;
    };
    const std::vector<Case> cases = {
        {"GET /watchdog HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"GET /watchdog HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
        {"GET /lamps X\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /lamps HTTP/9.9\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /lamps HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"POST /lamps HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large\r\n"},
        {"GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.request.substr(0, 60));
        const std::string reply = raw_exchange(server.output_socket(), each.request);
        EXPECT_EQ(reply.substr(0, each.status_line.size()), each.status_line) << reply;
        EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
    }
}

// Requests sent back to back: the first is carried out and the reply says the connection
// closes, so the client knows to send the others again.
TEST_F(RequestGateTest, PipelinedRequestsGetTheFirstReplyAndAClose) {
    const std::string one = "GET /watchdog HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string two = "GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string reply = raw_exchange(server.output_socket(), one + two);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
}

// SIGTERM during a command storm with the simulated board printing every pin operation (the
// scanner's among them): the server ends, every output in its safe state, every time. The
// commands still arriving must not hold the end off nor turn an output on again.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "server/Clients.h"
#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;

namespace {

// Ending takes about a second under an emulator or a sanitizer; a server the storm held would
// never end. The bound is for that, not for speed.
constexpr auto ENDS_WITHIN = 60s;
// Under a sanitizer or an emulator (a cross-built server) every instruction costs several times
// as much, and a loaded 2-core machine took up to 25 s a run under ThreadSanitizer: fewer runs.
int runs() {
#ifdef TILTOR_SANITIZED
    return 2;
#else
    return ServerProcess::emulated() ? 2 : 10;
#endif
}

const std::vector<std::string> STORM = {"/lamps/Tilt/activate",
                                        "/flippers/Left%20Flipper/activate",
                                        "/solenoids/Knocker/trigger",
                                        "/sounds/Bell/play",
                                        "/activate",
                                        "/displays/1/write_score/1234567"};

}  // namespace

TEST(ShutdownTest, TerminationDuringACommandStormWithPinLinesEndsPromptlyAndSafe) {
    for (int run = 0, count = runs(); run < count; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ServerProcess server;
        server.set_environment("TILTOR_GPIO_LOG", "1");
        server.start_and_wait();
        CommandStorm commands(server.output_socket(), STORM);
        while (commands.answered() < 20) std::this_thread::sleep_for(1ms);
        server.signal(SIGTERM);
        const int status = server.wait_for_exit(ENDS_WITHIN);
        commands.stop();
        ASSERT_EQ(status, 0) << "-1: still running after the bound";
        EXPECT_EQ(server.loaded_outputs_left_high(), std::vector<std::string>{});
    }
}

// Panel connections of every kind open (kept alive after a reply, idle, a push): SIGTERM still
// ends the server within the service's stop timeout (TimeoutStopSec=5), outputs low.
TEST(ShutdownTest, TerminationWithPanelConnectionsOpenEndsWithinTheStopTimeout) {
    ServerProcess server;
    server.start_and_wait();
    const Poco::Net::SocketAddress panel("127.0.0.1",
                                         static_cast<Poco::UInt16>(server.panel_port()));
    Poco::Net::HTTPClientSession kept(panel);
    kept.setKeepAlive(true);
    Poco::Net::HTTPRequest request("GET", "/state", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    ASSERT_EQ(exchange(kept, request).status, 200);
    Poco::Net::StreamSocket idle(panel);
    Poco::Net::HTTPClientSession pushing(panel);
    Poco::Net::HTTPRequest push("GET", "/push", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket open_push(pushing, push, response);
    ASSERT_EQ(http(server.output_socket(), "/lamps/Tilt/activate", "POST").status, 200);

    const auto signalled = std::chrono::steady_clock::now();
    server.signal(SIGTERM);
    const int status = server.wait_for_exit(20s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_EQ(status, 0);
    EXPECT_LE(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_EQ(server.loaded_outputs_left_high(), std::vector<std::string>{});
}

// SIGTERM during a command storm with the simulated board printing every pin operation (the
// scanner's among them): the server ends, every output in its safe state, every time. The
// commands still arriving must not hold the end off nor turn an output on again.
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
// as much: fewer runs.
int runs() {
#ifdef TILTOR_SANITIZED
    return 4;
#else
    return ServerProcess::emulated() ? 4 : 10;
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

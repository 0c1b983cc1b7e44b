// A press of a simulated switch, by name or by address, is one closure and one release however
// quickly the next follows and whatever the bounce time: one event each.
#include <gtest/gtest.h>

#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/RecordingHandler.h"
#include "support/TestMachine.h"
#include "tiltor/machine/Machine.h"

using namespace tiltor_driver;

namespace {

const std::string NO_RULES = R"({"rules": []})";

// Outhole (address 12) takes the global 0 ms, Slingshot (address 20) 20 ms of bounce time.
std::string with_bounce() {
    std::string matrix = tiltor_test::MATRIX;
    const std::string from = R"("priority": 9, "bounce_time": 0)";
    matrix.replace(matrix.find(from), from.size(), R"("priority": 9, "bounce_time": 20)");
    return matrix;
}

TEST(PressTest, PressesBackToBackAreEachOneClosureAndOneRelease) {
    tiltor_test::TemporaryDirectory directory;
    machine::Documents documents = tiltor_test::write_documents(directory, NO_RULES);
    documents.matrix = directory.write("matrix.json", with_bounce());
    machine::Machine machine(documents, tiltor_test::quiet_board(), {});
    struct Case {
        std::string name;
        machine::Command press;
    };
    const std::vector<Case> cases = {
        {"Outhole", {"switches", "Outhole", "press", ""}},
        {"Slingshot", {"switches", "Slingshot", "press", ""}},
        {"Outhole", {"simulated_switches", "12", "press", ""}},
    };
    constexpr size_t PRESSES = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press.kind + " " + c.press.item);
        tiltor_test::RecordingHandler events(machine.switch_events());
        for (size_t press = 0; press < PRESSES; ++press)
            ASSERT_TRUE(machine.execute(c.press).done());
        // An event per closure; a release the scanner missed would merge two presses into one.
        const auto received = events.wait_for(PRESSES);
        ASSERT_EQ(received.size(), PRESSES);
        for (const auto& event : received) EXPECT_EQ(event.name, c.name);
    }
}

TEST(PressTest, PressesFromTwoClientsAtOnceAreEachOneClosureAndOneRelease) {
    tiltor_test::TemporaryDirectory directory;
    machine::Machine machine(tiltor_test::write_documents(directory, NO_RULES),
                             tiltor_test::quiet_board(), {});
    tiltor_test::RecordingHandler events(machine.switch_events());
    constexpr size_t PRESSES = 3;
    auto presser = [&] {
        for (size_t press = 0; press < PRESSES; ++press)
            EXPECT_TRUE(machine.execute({"switches", "Outhole", "press", ""}).done());
    };
    std::thread other(presser);
    presser();
    other.join();
    EXPECT_EQ(events.wait_for(2 * PRESSES).size(), 2 * PRESSES);
}

TEST(PressTest, APressOfAnAddressWithoutASwitchIsRefused) {
    tiltor_test::TemporaryDirectory directory;
    machine::Machine machine(tiltor_test::write_documents(directory, NO_RULES),
                             tiltor_test::quiet_board(), {});
    const auto reply = machine.execute({"simulated_switches", "13", "press", ""});
    EXPECT_FALSE(reply.done());
    EXPECT_NE(reply.reason.find("No switch of the matrix document at address 13"),
              std::string::npos)
        << reply.reason;
}

}  // namespace

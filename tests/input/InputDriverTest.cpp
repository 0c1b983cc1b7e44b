#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/Documents.h"
#include "support/RecordingHandler.h"
#include "tiltor/DriverFactory.h"

using namespace tiltor_driver;
using input::Event;
using tiltor_test::RecordingHandler;
using tiltor_test::wait_until;

namespace {

class InputDriverTest : public testing::Test {
protected:
    /// Without a sink the driver writes to driver.log and standard output.
    std::shared_ptr<input::InputDriver> build(const std::string& pins, const std::string& matrix,
                                              std::shared_ptr<utility::Log> log = nullptr) {
        std::istringstream pin_stream(pins), matrix_stream(matrix);
        return get_InputDriver(pin_stream, matrix_stream, {}, board, std::move(log));
    }

    // Waits until the scanner has read every configured switch (4 of them) `scans` more times:
    // by then it has seen whatever the test changed before the call.
    void wait_for_scans(int scans) {
        constexpr int DATA_PIN = 7, SWITCHES = 4;
        const uint64_t start = board->read_count(DATA_PIN);
        ASSERT_TRUE(wait_until(
            [&] { return board->read_count(DATA_PIN) >= start + uint64_t(scans) * SWITCHES; }));
    }

    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    tiltor_test::TemporaryDirectory directory;
};

}  // namespace

TEST_F(InputDriverTest, ClosedSwitchReachesEveryHandlerOnceWithItsFields) {
    auto driver = build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX);
    RecordingHandler first(driver), second(driver);
    board->set_switch(12, true);
    for (RecordingHandler* handler : {&first, &second}) {
        auto events = handler->wait_for(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].getJsonString(), R"({"address":12,"name":"Outhole","priority":3})");
    }
    // Held closed while scanning goes on: still one event each.
    wait_for_scans(3);
    board->set_switch(20, true);
    EXPECT_EQ(first.wait_for(2).size(), 2u);
    EXPECT_EQ(first.received().size(), 2u);
    EXPECT_EQ(first.received()[1].name, "Slingshot");
}

TEST_F(InputDriverTest, ReleasedAndClosedAgainFiresAgain) {
    auto driver = build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX);
    RecordingHandler handler(driver);
    for (size_t press = 1; press <= 3; ++press) {
        board->set_switch(12, true);
        ASSERT_EQ(handler.wait_for(press).size(), press);
        wait_for_scans(2);  // a later closed reading confirms the press (bounce time 0)
        board->set_switch(12, false);
        wait_for_scans(2);  // the release is seen
    }
}

TEST_F(InputDriverTest, UnknownNameWarnsOnceAndGivesNothing) {
    auto log = std::make_shared<tiltor_test::CapturingLog>();
    auto driver = build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX, log);
    const size_t made = log->lines().size();
    EXPECT_FALSE(driver->get_event("Nosuch"));
    EXPECT_FALSE(driver->get_event("Other"));
    EXPECT_FALSE(driver->get_event("Nosuch"));
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), made + 1);
    EXPECT_EQ(lines.back().severity, utility::Severity::warning);
    EXPECT_EQ(lines.back().text, "Did not found event Nosuch please check config file!");
}

TEST_F(InputDriverTest, ConstructionLogsInOrder) {
    std::vector<std::string> lines =
        tiltor_test::stdout_lines([&] { build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX); });
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        auto at = line.find("] : ");
        if (at != std::string::npos && line.find("[INFO]") != std::string::npos) {
            messages.push_back(line.substr(at + 4));
        }
    }
    const std::vector<std::string> expected = {"Created EventNotifier and started thread",
                                               "Created event: Outhole, address: 12",
                                               "Created event: Slingshot, address: 20",
                                               "Created event: Twin A, address: 30",
                                               "Created event: Twin B, address: 31",
                                               "Created MatrixScanner and started detecting!",
                                               "Created InputDriver"};
    // The stop marker of the destroyed driver's notifier is logged last.
    ASSERT_GE(messages.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + expected.size()),
              expected);
}

TEST_F(InputDriverTest, EmptyMatrixGivesAWorkingDriver) {
    auto driver =
        build(tiltor_test::INPUT_PINS, R"({"global_bounce_time": 5, "input_matrix": []})");
    RecordingHandler handler(driver);
    EXPECT_FALSE(driver->get_event("anything"));
}

TEST_F(InputDriverTest, StreamWithoutJsonThrowsTheParseError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {tiltor_test::INPUT_PINS, ""},
        {"", tiltor_test::MATRIX},
        {tiltor_test::INPUT_PINS, "{\"global_bounce_time\": "},
    };
    for (const auto& [pins, matrix] : cases) {
        EXPECT_THROW(build(pins, matrix), nlohmann::json::parse_error);
    }
}

// Presses shorter than the bounce time all count: each release is accepted once the bounce
// time since its closure has passed.
TEST_F(InputDriverTest, EveryShortPressCounts) {
    auto driver = build(tiltor_test::INPUT_PINS, R"({"global_bounce_time": 250, "input_matrix": [
        {"name": "Target", "address": 12, "priority": 1}]})");
    RecordingHandler handler(driver);
    auto closed = [&] { return driver->get_switches()[0].closed; };
    // Each press ends as soon as the scanner has read it closed, far within the bounce time;
    // the next comes once the release was accepted.
    for (int press = 0; press < 3; ++press) {
        board->set_switch(12, true);
        ASSERT_TRUE(wait_until(closed)) << "press " << press;
        board->set_switch(12, false);
        ASSERT_TRUE(wait_until([&] { return !closed(); })) << "press " << press;
    }
    EXPECT_EQ(handler.wait_for(3).size(), 3u);
    EXPECT_EQ(handler.received().size(), 3u);  // closures only: this handler wants no releases
}

// The state query and the event copy are read while the scanner writes: ThreadSanitizer
// checks that they are synchronised.
TEST_F(InputDriverTest, StateIsReadSafelyWhileScanning) {
    auto driver = build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX);
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 200; ++i) {
            board->set_switch(12, i % 2 == 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        board->set_switch(12, true);
        done = true;
    });
    int reads = 0;
    while (!done) {
        const auto states = driver->get_switches();
        ASSERT_EQ(states.size(), 4u);
        EXPECT_EQ(states[0].name, "Outhole");  // document order
        EXPECT_EQ(states[0].address, 12);
        const auto event = driver->get_event("Outhole").value();
        EXPECT_EQ(event->name, "Outhole");
        ++reads;
    }
    toggler.join();
    EXPECT_GT(reads, 0);
    wait_for_scans(2);
    EXPECT_TRUE(driver->get_switches()[0].closed);
    EXPECT_FALSE(driver->get_switches()[1].closed);
}

// A harness slower than the settle: read quickly, the closed Twin A reads as the switch read
// before it (open: a closure missed). Given ten times the settle it reads closed. While the
// scanner runs, nothing is compared.
TEST_F(InputDriverTest, SwitchesThatReadOtherwiseGivenMoreSettleAreNamed) {
    auto driver = build(tiltor_test::INPUT_PINS, tiltor_test::MATRIX);
    board->set_settle_lag(std::chrono::microseconds(3));
    board->set_switch(30, true);
    EXPECT_EQ(driver->switches_read_differently(10), std::vector<std::string>{});  // scanning
    driver->stop_scanning();
    EXPECT_EQ(driver->switches_read_differently(10), std::vector<std::string>{"Twin A"});
    board->set_settle_lag(std::chrono::nanoseconds(0));
    EXPECT_EQ(driver->switches_read_differently(10), std::vector<std::string>{});
}

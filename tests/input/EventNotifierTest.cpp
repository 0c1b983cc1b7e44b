#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "input/detail/EventNotifier.h"
#include "support/Capture.h"
#include "support/RecordingHandler.h"
#include "utility/BlockingQueue.h"
#include "utility/LoggerFactory.h"
#include "utility/wiringPiTesting.h"

using namespace tiltor_driver::input;
using tiltor_test::RecordingHandler;

namespace {

class EventNotifierTest : public testing::Test {
protected:
    EventNotifierTest()
        : notifier(std::make_shared<detail::EventNotifier>(
              new tiltor_driver::utility::BlockingQueue<Event>())),
          driver(tiltor_test::driver_around(notifier)) {}

    std::vector<std::string> names(const std::vector<Event>& events) {
        std::vector<std::string> result;
        for (const auto& e : events) result.push_back(e.name);
        return result;
    }

    std::shared_ptr<detail::EventNotifier> notifier;
    std::shared_ptr<InputDriver> driver;
};

}  // namespace

TEST_F(EventNotifierTest, EveryHandlerGetsEveryEventAsItsOwnCopy) {
    RecordingHandler first(driver, [](Event& e) { e.name += "-changed"; });
    RecordingHandler second(driver);
    notifier->distribute_event(Event(1, 1, "a"));
    notifier->distribute_event(Event(2, 1, "b"));
    EXPECT_EQ(names(first.wait_for(2)), (std::vector<std::string>{"a-changed", "b-changed"}));
    EXPECT_EQ(names(second.wait_for(2)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventNotifierTest, RegisteringTwiceDeliversOnceAndUnregisteringStopsDelivery) {
    RecordingHandler handler(driver);
    notifier->register_event_handler(&handler);
    notifier->distribute_event(Event(1, 1, "once"));
    handler.wait_for(1);
    notifier->unregister_event_handler(&handler);
    notifier->unregister_event_handler(&handler);  // not registered any more: nothing happens
    RecordingHandler witness(driver);
    notifier->distribute_event(Event(1, 1, "after"));
    witness.wait_for(1);
    EXPECT_EQ(names(handler.received()), std::vector<std::string>{"once"});
}

TEST_F(EventNotifierTest, EventsQueuedDuringAPassLeaveHighestPriorityFirst) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocked{false};
    RecordingHandler handler(driver, [&](Event& e) {
        if (e.name == "blocker") {
            blocked = true;
            released.wait();
        }
    });
    notifier->distribute_event(Event(0, 5, "blocker"));
    ASSERT_TRUE(tiltor_driver::utility::simulation::wait_until([&] { return blocked.load(); }));
    notifier->distribute_event(Event(0, 1, "low"));
    notifier->distribute_event(Event(0, 9, "high"));
    release.set_value();
    EXPECT_EQ(names(handler.wait_for(3)), (std::vector<std::string>{"blocker", "high", "low"}));
}

TEST_F(EventNotifierTest, SwitchNamedLikeTheStopMarkerIsDeliveredAndDeliveryGoesOn) {
    RecordingHandler handler(driver);
    notifier->distribute_event(Event(3, 1, "END"));
    notifier->distribute_event(Event(4, 1, "next"));
    EXPECT_EQ(names(handler.wait_for(2)), (std::vector<std::string>{"END", "next"}));
}

// A handler that overruns the time-out is reported, the next handler still gets the event, and
// the overrunning handler can be destroyed at once without its late handle() touching freed
// memory (AddressSanitizer would see that).
TEST_F(EventNotifierTest, OverrunningHandlerIsReportedAndSafelyDestroyed) {
    tiltor_test::TemporaryDirectory directory;
    tiltor_driver::utility::LoggerFactory::CreateInputLogger(el::Level::Info);
    auto slow = std::make_unique<RecordingHandler>(
        driver, [](Event&) { std::this_thread::sleep_for(std::chrono::milliseconds(2300)); });
    RecordingHandler* slow_address = slow.get();
    // The fast handler must come after the slow one in delivery order (by address).
    std::unique_ptr<RecordingHandler> fast;
    std::vector<std::unique_ptr<RecordingHandler>> spares;
    while (!fast) {
        auto candidate = std::make_unique<RecordingHandler>(driver);
        if (candidate.get() > slow_address) {
            fast = std::move(candidate);
        } else {
            spares.push_back(std::move(candidate));
        }
    }
    testing::internal::CaptureStdout();
    notifier->distribute_event(Event(7, 1, "slow"));
    EXPECT_EQ(fast->wait_for(1).size(), 1u);
    slow.reset();  // waits for the late handle() to return
    auto lines = tiltor_test::split_lines(testing::internal::GetCapturedStdout());
    const std::string warning = std::string("] : Handler ") + typeid(EventHandler*).name() +
                                " didn't finish in 2000 milliseconds. Aborting Execution!";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.find(warning) != std::string::npos &&
                                       l.find("[WARNING]") != std::string::npos;
                            }),
              1);
}

TEST(EventNotifier, DestroyingAnIdleNotifierEndsPromptlyAndLogsTheMarker) {
    tiltor_test::TemporaryDirectory directory;
    tiltor_driver::utility::LoggerFactory::CreateInputLogger(el::Level::Info);
    auto notifier =
        std::make_unique<detail::EventNotifier>(new tiltor_driver::utility::BlockingQueue<Event>());
    auto lines = tiltor_test::stdout_lines([&] { notifier.reset(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Created event: END, address: 0"), std::string::npos);
}

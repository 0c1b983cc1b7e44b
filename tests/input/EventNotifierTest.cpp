#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "input/detail/EventNotifier.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/RecordingHandler.h"

using namespace tiltor_driver::input;
using tiltor_test::RecordingHandler;

namespace {

class EventNotifierTest : public testing::Test {
protected:
    EventNotifierTest()
        : notifier(std::make_shared<detail::EventNotifier>(0, log)),
          driver(tiltor_test::driver_around(notifier)) {}

    std::vector<std::string> names(const std::vector<Event>& events) {
        std::vector<std::string> result;
        for (const auto& e : events) result.push_back(e.name);
        return result;
    }

    tiltor_test::CapturingLog log;
    std::shared_ptr<detail::EventNotifier> notifier;
    std::shared_ptr<InputDriver> driver;
};

}  // namespace

TEST_F(EventNotifierTest, EveryHandlerGetsEveryEventAsItsOwnCopy) {
    RecordingHandler first(driver, [&](Event& e) { e.name += "-changed"; });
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
    // Quick: the blocker holds the delivery thread itself, so the two events wait in the
    // notifier's queue (a worker's queue would take "low" before "high" was handed over).
    RecordingHandler handler(
        driver,
        [&](Event& e) {
            if (e.name == "blocker") {
                blocked = true;
                released.wait();
            }
        },
        true);
    notifier->distribute_event(Event(0, 5, "blocker"));
    ASSERT_TRUE(tiltor_test::wait_until([&] { return blocked.load(); }));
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

// A handler stuck in handle() is reported once, naming its type; the others go on getting
// events, handlers come and go meanwhile, the stuck one's events are dropped and counted, and
// it can be destroyed as soon as its call has returned (AddressSanitizer watches that).
TEST_F(EventNotifierTest, StuckHandlerIsReportedAndDelaysNobody) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto slow = std::make_unique<RecordingHandler>(driver, [&](Event& e) {
        if (e.name == "block") released.wait();
    });
    RecordingHandler fast(driver);
    notifier->distribute_event(Event(7, 1, "block"));
    EXPECT_EQ(fast.wait_for(1).size(), 1u);
    const std::string warning = std::string("Handler ") + typeid(RecordingHandler).name() +
                                " didn't finish in 2000 milliseconds. Aborting Execution!";
    ASSERT_TRUE(log.wait_for(warning));
    {
        RecordingHandler late(driver);  // registering does not wait for the stuck call
        for (int i = 0; i < 5; ++i) notifier->distribute_event(Event(7, 1, "while stuck"));
        EXPECT_EQ(late.wait_for(5).size(), 5u);
    }
    EXPECT_EQ(fast.wait_for(6).size(), 6u);
    release.set_value();
    const std::string recovered = "finished again; 5 events were dropped while it was stuck";
    ASSERT_TRUE(log.wait_for(recovered));
    slow.reset();
    EXPECT_EQ(log.count(warning), 1u);
}

// One worker per handler, whatever the number of events.
TEST_F(EventNotifierTest, ThreadCountDoesNotGrowWithEvents) {
    auto threads = [&] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    RecordingHandler first(driver), second(driver);
    const auto before = threads();
    for (int i = 0; i < 200; ++i) notifier->distribute_event(Event(1, 1, "e"));
    EXPECT_EQ(first.wait_for(200).size(), 200u);
    EXPECT_EQ(second.wait_for(200).size(), 200u);
    EXPECT_EQ(threads(), before);
}

// The delivery ends by its queue's closing, not by an event of its own: nothing is made or said.
TEST(EventNotifier, DestroyingAnIdleNotifierEndsPromptlyWithoutAnEvent) {
    tiltor_test::CapturingLog log;
    auto notifier = std::make_unique<detail::EventNotifier>(0, log);
    const size_t made = log.lines().size();
    notifier.reset();
    EXPECT_EQ(log.lines().size(), made);
}

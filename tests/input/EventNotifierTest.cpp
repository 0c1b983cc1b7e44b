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

    // As the scanner hands over a change of a switch of its own.
    void hand_over(const Event& change) {
        notifier->distribute_event(notifier->add_switch(change), change);
    }

    tiltor_test::CapturingLog log;
    std::shared_ptr<detail::EventNotifier> notifier;
    std::shared_ptr<InputDriver> driver;
};

}  // namespace

TEST_F(EventNotifierTest, EveryHandlerGetsEveryEventAsItsOwnCopy) {
    RecordingHandler first(driver, [&](Event& e) { e.name += "-changed"; });
    RecordingHandler second(driver);
    hand_over(Event(1, 1, "a"));
    hand_over(Event(2, 1, "b"));
    EXPECT_EQ(names(first.wait_for(2)), (std::vector<std::string>{"a-changed", "b-changed"}));
    EXPECT_EQ(names(second.wait_for(2)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventNotifierTest, RegisteringTwiceIsRefusedAndUnregisteringStopsDelivery) {
    RecordingHandler handler(driver);
    EXPECT_THROW(notifier->register_event_handler(&handler, {}), std::logic_error);
    hand_over(Event(1, 1, "once"));
    handler.wait_for(1);
    notifier->unregister_event_handler(&handler);
    notifier->unregister_event_handler(&handler);  // not registered any more: nothing happens
    RecordingHandler witness(driver);
    hand_over(Event(1, 1, "after"));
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
        SubscriptionOptions().quickly());
    hand_over(Event(0, 5, "blocker"));
    ASSERT_TRUE(tiltor_test::wait_until([&] { return blocked.load(); }));
    hand_over(Event(0, 1, "low"));
    hand_over(Event(0, 9, "high"));
    release.set_value();
    EXPECT_EQ(names(handler.wait_for(3)), (std::vector<std::string>{"blocker", "high", "low"}));
}

TEST_F(EventNotifierTest, SwitchNamedLikeTheStopMarkerIsDeliveredAndDeliveryGoesOn) {
    RecordingHandler handler(driver);
    hand_over(Event(3, 1, "END"));
    hand_over(Event(4, 1, "next"));
    EXPECT_EQ(names(handler.wait_for(2)), (std::vector<std::string>{"END", "next"}));
}

// What crosses from the scanner is the switch's number, direction and time: the delivered
// event is the switch's prototype with them.
TEST_F(EventNotifierTest, DeliveredEventIsTheSwitchWithTheChangesTime) {
    RecordingHandler handler(driver);
    notifier->add_switch(Event(3, 1, "Drain"));
    const uint16_t outhole = notifier->add_switch(Event(12, 3, "Outhole"));
    Event change(12, 3, "Outhole");
    change.last_activation = Event::TimePoint(std::chrono::hours(7));
    notifier->distribute_event(outhole, change);
    const auto delivered = handler.wait_for(1, std::chrono::seconds(60));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].getJsonString(), R"({"address":12,"name":"Outhole","priority":3})");
    EXPECT_EQ(delivered[0].last_activation, change.last_activation);
}

// A delivery held up fills the hand-over: what does not fit is lost (the scanner never waits),
// and the delivery, back, says how many, once; what fitted leaves highest priority first.
TEST(EventNotifier, ChangesBeyondTheHandOverAreLostAndSaidOnceByTheDelivery) {
    tiltor_test::CapturingLog log;
    auto notifier = std::make_shared<detail::EventNotifier>(0, log, 4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocked{false};
    RecordingHandler handler(
        tiltor_test::driver_around(notifier),
        [&](Event& e) {
            if (e.name == "blocker") {
                blocked = true;
                released.wait();
            }
        },
        SubscriptionOptions().quickly());
    const uint16_t blocker = notifier->add_switch(Event(0, 5, "blocker"));
    const uint16_t low = notifier->add_switch(Event(1, 1, "low"));
    const uint16_t high = notifier->add_switch(Event(2, 9, "high"));
    auto hand_over = [&](uint16_t index) { notifier->distribute_event(index, Event(0, 0, "")); };
    hand_over(blocker);
    ASSERT_TRUE(tiltor_test::wait_until([&] { return blocked.load(); }));
    for (uint16_t index : {low, low, high, low, high, high, low}) hand_over(index);  // 3 too many
    release.set_value();
    std::vector<std::string> names;
    for (const auto& e : handler.wait_for(5, std::chrono::seconds(60))) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"blocker", "high", "low", "low", "low"}));
    const std::string said =
        "Delivery: 3 switch changes were lost: the delivery was held up and "
        "the scanner's hand-over was full (4 changes)";
    ASSERT_TRUE(log.wait_for(said));
    hand_over(high);
    EXPECT_EQ(handler.wait_for(6, std::chrono::seconds(60)).size(), 6u);
    EXPECT_EQ(log.count("were lost"), 1u);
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
    hand_over(Event(7, 1, "block"));
    EXPECT_EQ(fast.wait_for(1).size(), 1u);
    const std::string warning = std::string("Handler ") + typeid(RecordingHandler).name() +
                                " didn't finish in 2000 milliseconds. Aborting Execution!";
    ASSERT_TRUE(log.wait_for(warning));
    {
        RecordingHandler late(driver);  // registering does not wait for the stuck call
        for (int i = 0; i < 5; ++i) hand_over(Event(7, 1, "while stuck"));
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
    for (int i = 0; i < 200; ++i) hand_over(Event(1, 1, "e"));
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

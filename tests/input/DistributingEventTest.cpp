#include <gtest/gtest.h>

#include <thread>

#include "input/DistributingEvent.h"

using namespace tiltor_driver::input;
using std::chrono::milliseconds;

namespace {

class RecordingNotifier : public EventNotifier {
public:
    void register_event_handler(EventHandler*) override {}
    void unregister_event_handler(EventHandler*) override {}
    void distribute_event(const Event& event) override { distributed.push_back(event); }
    std::vector<Event> distributed;
};

class DistributingEventTest : public testing::Test {
protected:
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

    DistributingEvent make(milliseconds bounce) {
        return DistributingEvent(12, 3, "Outhole", bounce, notifier);
    }

    // 'C' closed reading, 'O' open reading, 'w' waiting longer than the bounce time.
    size_t run(DistributingEvent& event, const std::string& readings, milliseconds bounce) {
        for (char reading : readings) {
            if (reading == 'C') event.active();
            if (reading == 'O') event.inactive();
            if (reading == 'w') std::this_thread::sleep_for(bounce + milliseconds(2));
        }
        return notifier->distributed.size();
    }
};

}  // namespace

TEST_F(DistributingEventTest, EventsPerReadingSequence) {
    struct Case {
        const char* readings;
        int bounce_ms;
        size_t events;
    };
    const std::vector<Case> cases = {
        // Without a bounce time: close, confirm, release, close again fires again.
        {"C", 0, 1},
        {"CC", 0, 1},
        {"CCOC", 0, 2},
        {"CCCCCCCC", 0, 1},
        // A press released before it was confirmed stays first-activated: the next press only
        // confirms it, so short presses fire every other time.
        {"COC", 0, 1},
        {"COCOC", 0, 2},
        // Within a long bounce time, further closed readings are ignored.
        {"CCCOCOC", 10000, 1},
        // Held for several bounce times: one event; the release after that is stamped and the
        // bounce time then hides the contact bounce of the release.
        {"CwCwCwOC", 150, 1},
        {"CwCwOwC", 150, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readings);
        notifier->distributed.clear();
        auto event = make(milliseconds(c.bounce_ms));
        EXPECT_EQ(run(event, c.readings, milliseconds(c.bounce_ms)), c.events);
    }
}

TEST_F(DistributingEventTest, DistributedCopyCarriesFieldsAndTheWallClockStamp) {
    auto event = make(milliseconds(0));
    const auto before = std::chrono::system_clock::now();
    event.active();
    ASSERT_EQ(notifier->distributed.size(), 1u);
    const Event& sent = notifier->distributed[0];
    EXPECT_EQ(sent.name, "Outhole");
    EXPECT_EQ(sent.address, 12);
    EXPECT_EQ(sent.priority, 3);
    EXPECT_GE(sent.last_activation, before);
    EXPECT_EQ(sent.last_activation, event.last_activation);
}

// A wall clock set far back (or forward) must not silence the switch: bouncing is judged on a
// monotonic clock. The stamp the record keeps is still wall-clock time.
TEST_F(DistributingEventTest, WallClockStampInTheFutureDoesNotMakeTheSwitchDead) {
    auto event = make(milliseconds(5));
    event.last_activation = std::chrono::system_clock::now() + std::chrono::hours(24);
    event.active();
    EXPECT_EQ(notifier->distributed.size(), 1u);
}

#include <gtest/gtest.h>

#include "input/DistributingEvent.h"
#include "support/CapturingLog.h"

using namespace tiltor_driver::input;
using std::chrono::milliseconds;

namespace {

class RecordingNotifier : public EventNotifier {
public:
    void register_event_handler(EventHandler*, SubscriptionOptions) override {}
    void unregister_event_handler(EventHandler*) override {}
    uint16_t add_switch(const Event& prototype) override {
        prototypes.push_back(prototype);
        return static_cast<uint16_t>(prototypes.size() - 1);
    }
    void distribute_event(uint16_t index, const Event& change) override {
        indices.push_back(index);
        distributed.push_back(change);
    }
    void set_switch_observer(std::shared_ptr<SwitchObserver>) override {}
    std::vector<Event> prototypes;
    std::vector<uint16_t> indices;
    std::vector<Event> distributed;
};

class DistributingEventTest : public testing::Test {
protected:
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    tiltor_test::CapturingLog log;

    DistributingEvent make(milliseconds bounce) {
        return DistributingEvent(12, 3, "Outhole", bounce, notifier, log);
    }

    // 'C' closed reading, 'O' open reading, 'w' waiting longer than the bounce time; a
    // reading every half millisecond, as the scanner's passes come, on a clock of the test's.
    size_t run(DistributingEvent& event, const std::string& readings, milliseconds bounce) {
        auto now = DistributingEvent::Clock::time_point(std::chrono::hours(1));
        for (char reading : readings) {
            if (reading == 'C') event.active(now);
            if (reading == 'O') event.inactive(now);
            now += reading == 'w' ? bounce + milliseconds(2) : std::chrono::microseconds(500);
        }
        return notifier->distributed.size();
    }
};

}  // namespace

TEST_F(DistributingEventTest, ClosuresAndReleasesPerReadingSequence) {
    struct Case {
        const char* readings;
        int bounce_ms;
        const char* changes;  // 'c' closure, 'r' release, in order
    };
    const std::vector<Case> cases = {
        // Without a bounce time every change of the readings counts.
        {"C", 0, "c"},
        {"CC", 0, "c"},
        {"CCOC", 0, "crc"},
        {"CCCCCCCC", 0, "c"},
        {"COC", 0, "crc"},
        {"COCOC", 0, "crcrc"},
        // Within a long bounce time after the closure, open readings are contact bounce.
        {"CCCOCOC", 10000, "c"},
        // Held for several bounce times: the release is accepted, and the bounce time then
        // hides the contact bounce of the release.
        {"CwCwCwOC", 150, "cr"},
        {"CwCwOwC", 150, "crc"},
        // A press shorter than the bounce time: released at the first open reading once the
        // bounce time has passed, counted from when it opened, so the next press counts.
        {"COwOC", 150, "crc"},
        {"COwOwC", 150, "crc"},
        // A closed reading while opening starts the release over: the release counts from the
        // last opening, so a closed reading right after it is contact bounce.
        {"COCwOC", 150, "cr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readings);
        notifier->distributed.clear();
        auto event = make(milliseconds(c.bounce_ms));
        run(event, c.readings, milliseconds(c.bounce_ms));
        std::string changes;
        for (const auto& sent : notifier->distributed) changes += sent.released ? 'r' : 'c';
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(event.is_closed(), changes.back() == 'c');
    }
}

// The change names the switch by the number the notifier gave its prototype.
TEST_F(DistributingEventTest, DistributedCopyCarriesFieldsAndTheWallClockStamp) {
    auto other = make(milliseconds(0));
    auto event = make(milliseconds(0));
    const auto before = std::chrono::system_clock::now();
    event.active();
    ASSERT_EQ(notifier->distributed.size(), 1u);
    EXPECT_EQ(notifier->indices, std::vector<uint16_t>{1});
    EXPECT_EQ(notifier->prototypes.at(1).name, "Outhole");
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

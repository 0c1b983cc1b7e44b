// A subscription's life: what its options promise, that it ends only once every handle() call
// has returned (however it is held, moved or raced against events), and that ending it from
// within its own handle() is refused loudly instead of waiting for itself.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

#include "input/detail/EventNotifier.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/RecordingHandler.h"

using namespace tiltor_driver::input;
using tiltor_test::RecordingHandler;

namespace {

// As the scanner hands over a change of a switch of its own.
void hand_over(detail::EventNotifier& notifier, const Event& change) {
    notifier.distribute_event(notifier.add_switch(change), change);
}

std::string this_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Counts what it is given; subscribed by whoever holds a subscription for it.
class Counter : public EventHandler {
public:
    void handle(Event&) override { ++count; }
    std::atomic<int> count{0};
};

// What a real handler is: handle() reads members built before its subscription (a heap block,
// so that AddressSanitizer sees a use after free), which is declared last.
class SummingHandler : public EventHandler {
public:
    SummingHandler(const std::shared_ptr<InputDriver>& driver, SubscriptionOptions options)
        : weights(64, 1), subscription(driver->subscribe(*this, options)) {}

    void handle(Event& event) override {
        sum += std::accumulate(weights.begin(), weights.end(), 0) + event.address;
    }

private:
    std::vector<int> weights;
    long sum = 0;  // handle() only
    const Subscription subscription;
};

class SubscriptionTest : public testing::Test {
protected:
    SubscriptionTest()
        : notifier(std::make_shared<detail::EventNotifier>(0, log)),
          driver(tiltor_test::driver_around(notifier)) {}

    tiltor_test::CapturingLog log;
    std::shared_ptr<detail::EventNotifier> notifier;
    std::shared_ptr<InputDriver> driver;
};

}  // namespace

TEST_F(SubscriptionTest, OptionsChooseTheReleasesAndTheThread) {
    struct Case {
        SubscriptionOptions options;
        std::vector<std::string> received;
    };
    const std::vector<Case> cases = {
        {SubscriptionOptions(), {"closed", "closed again"}},
        {SubscriptionOptions().with_releases(), {"closed", "released", "closed again"}},
        {SubscriptionOptions().quickly(), {"closed", "closed again"}},
        {SubscriptionOptions().quickly().with_releases(), {"closed", "released", "closed again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options.handles_quickly ? "quick" : "worker") +
                     (c.options.wants_releases ? ", releases" : ""));
        std::mutex mutex;
        std::set<std::string> threads;
        RecordingHandler handler(
            driver,
            [&](Event&) {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(this_thread_name());
            },
            c.options);
        Event release(1, 2, "released");
        release.released = true;
        // Sent highest priority first, so they come in this order however they are batched; a
        // release wrongly given takes the last closure's place among those counted.
        for (const Event& event : {Event(1, 3, "closed"), release, Event(1, 1, "closed again")})
            hand_over(*notifier, event);
        std::vector<std::string> names;
        for (const auto& event : handler.wait_for(c.received.size())) names.push_back(event.name);
        EXPECT_EQ(names, c.received);
        std::lock_guard<std::mutex> lock(mutex);
        if (c.options.handles_quickly) {
            EXPECT_EQ(threads, std::set<std::string>{"tiltor-deliver"});
        } else {
            EXPECT_EQ(threads.count("tiltor-deliver"), 0u);
        }
    }
}

// Handlers built and destroyed over and over, quick and not, while events flow: none is called
// once its subscription has ended (AddressSanitizer, ThreadSanitizer), and a handler that
// stays meanwhile loses no event.
TEST_F(SubscriptionTest, HandlersComeAndGoWhileEventsFlow) {
    constexpr int CHURNS = 200;
    Counter witness;
    const Subscription watching = driver->subscribe(witness, {});
    std::atomic<bool> churning{true};
    std::atomic<int> fed{0};
    std::vector<uint16_t> switches;
    for (uint8_t address = 0; address < 64; ++address)
        switches.push_back(notifier->add_switch(Event(address, 1, "e")));
    std::thread feeder([&] {
        while (churning) {
            // A little ahead of the witness, not a flood: the queue need not hold it all.
            if (fed - witness.count > 64) {
                std::this_thread::yield();
                continue;
            }
            notifier->distribute_event(switches[fed % 64],
                                       Event(static_cast<uint8_t>(fed % 64), 1, "e"));
            ++fed;
        }
    });
    for (int churn = 0; churn < CHURNS; ++churn) {
        SummingHandler worker(driver, SubscriptionOptions());
        SummingHandler quick(driver, SubscriptionOptions().quickly().with_releases());
        if (churn % 2 == 0) std::this_thread::yield();  // sometimes mid-call, sometimes not
    }
    churning = false;
    feeder.join();
    EXPECT_GT(fed.load(), 0);
    EXPECT_TRUE(
        tiltor_test::wait_until([&] { return witness.count == fed; }, std::chrono::seconds(60)));
}

// The handler goes with its subscription while a call of it runs, one that has just started
// and one that overran the delivery time-out: the destruction returns only after that call.
TEST_F(SubscriptionTest, EndingWaitsForTheCallUnderWay) {
    for (const bool overran : {false, true}) {
        SCOPED_TRACE(overran ? "overran" : "just started");
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> returned{false};
        auto handler = std::make_unique<RecordingHandler>(driver, [&](Event&) {
            entered.set_value();
            released.wait();
            returned = true;
        });
        hand_over(*notifier, Event(1, 1, "slow"));
        entered.get_future().wait();
        if (overran) {  // EXPECT, not ASSERT: the call must be released whatever happens
            EXPECT_TRUE(log.wait_for("didn't finish in 2000"));
        }
        std::atomic<bool> ending{false};
        bool returned_first = false;
        std::thread ender([&] {
            ending = true;
            handler.reset();
            returned_first = returned;
        });
        EXPECT_TRUE(tiltor_test::wait_until([&] { return ending.load(); }));
        // Not for correctness: a window in which an ending that did not wait would be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
        ender.join();
        EXPECT_TRUE(returned_first);
    }
}

TEST_F(SubscriptionTest, AMoveHandsTheOneRegistrationOver) {
    Counter counter, other;
    Subscription first = driver->subscribe(counter, SubscriptionOptions().quickly());
    Subscription second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    { const Subscription emptied = std::move(first); }  // ends nothing
    // Still subscribed, and once: a second registration is refused.
    EXPECT_THROW(driver->subscribe(counter, {}), std::logic_error);
    hand_over(*notifier, Event(1, 1, "e"));
    EXPECT_TRUE(tiltor_test::wait_until([&] { return counter.count == 1; }));

    Subscription third = driver->subscribe(other, {});
    third = std::move(second);  // ends other's, takes counter's
    EXPECT_FALSE(second);
    const Subscription again = driver->subscribe(other, {});
    EXPECT_THROW(driver->subscribe(counter, {}), std::logic_error);
    third = Subscription();
    EXPECT_FALSE(third);
    const Subscription renewed = driver->subscribe(counter, {});
}

TEST_F(SubscriptionTest, ASubscriptionKeepsItsDriverAlive) {
    Counter counter;
    const std::weak_ptr<InputDriver> watched = driver;
    Subscription subscription = driver->subscribe(counter, {});
    driver.reset();
    EXPECT_FALSE(watched.expired());
    subscription = Subscription();
    EXPECT_TRUE(watched.expired());
}

namespace {

// Ends its own subscription from within handle(), which would wait for that very call.
class SelfEnding : public EventHandler {
public:
    SelfEnding(const std::shared_ptr<InputDriver>& driver, SubscriptionOptions options)
        : subscription(driver->subscribe(*this, options)) {}
    void handle(Event&) override { subscription = Subscription(); }

private:
    Subscription subscription;
};

}  // namespace

TEST(SubscriptionDeathTest, EndingWithinItsOwnHandleEndsTheProgramSayingWhy) {
    // The child forked, not this binary run again: an emulator without binfmt cannot run it.
    // Safe with threads about, as death tests run first, while the process has one thread.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const auto& options : {SubscriptionOptions(), SubscriptionOptions().quickly()}) {
        SCOPED_TRACE(options.handles_quickly ? "quick" : "worker");
        EXPECT_DEATH(
            {
                tiltor_driver::utility::SilentLog log;
                auto notifier = std::make_shared<detail::EventNotifier>(0, log);
                SelfEnding handler(tiltor_test::driver_around(notifier), options);
                hand_over(*notifier, Event(1, 1, "e"));
                std::promise<void>().get_future().wait();  // the end comes on the other thread
            },
            "cannot end within its own handle");
    }
}

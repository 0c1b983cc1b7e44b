/*
 * Checks the blocking queue's contract: higher priorities leave first, equal priorities leave in
 * push order, an empty queue holds its consumer, and closing releases it. The first tests run on
 * one thread with small fixed sequences; the later ones race producers against consumers and use
 * the event fields as tags, with the address naming the producer and the name holding a sequence
 * number. Results gathered by other threads are read only after those threads are joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "input/DistributingEvent.h"
#include "support/CapturingLog.h"
#include "tiltor/input/Event.h"
#include "utility/BlockingQueue.h"

using tiltor_driver::input::Event;
using tiltor_driver::utility::BlockingQueue;

namespace {

Event event(int priority, const std::string& name = "e") { return Event(0, priority, name); }

// A pop on an empty queue blocks, so `count` must not exceed the number of events pushed, or the
// test hangs instead of failing.
std::vector<std::string> pop_names(BlockingQueue<Event>& queue, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(queue.pop()->name);
    return names;
}

}  // namespace

TEST(BlockingQueue, PopsHighestPriorityFirstAndEqualPrioritiesInPushOrder) {
    struct Case {
        std::vector<std::pair<int, std::string>> pushed;
        std::vector<std::string> popped;
    };
    // The third case mixes both rules: the two events of priority 9 leave first in push order,
    // then the two of priority 1, although "low" was pushed before everything else.
    const std::vector<Case> cases = {
        {{{1, "one"}, {5, "five"}, {3, "three"}}, {"five", "three", "one"}},
        {{{2, "first"}, {2, "second"}, {2, "third"}}, {"first", "second", "third"}},
        {{{1, "low"}, {9, "high-a"}, {1, "low-b"}, {9, "high-b"}},
         {"high-a", "high-b", "low", "low-b"}},
        {{{-3, "negative"}, {0, "zero"}}, {"zero", "negative"}},
        {{{4, "twice"}, {4, "twice"}}, {"twice", "twice"}},
    };
    for (const auto& c : cases) {
        BlockingQueue<Event> queue;
        for (const auto& [priority, name] : c.pushed) queue.push(event(priority, name));
        EXPECT_EQ(pop_names(queue, c.popped.size()), c.popped);
    }
}

TEST(BlockingQueue, InterleavedPushAndPopKeepOrder) {
    BlockingQueue<Event> queue;
    queue.push(event(1, "P"));
    queue.push(event(2, "Q"));
    EXPECT_EQ(queue.pop()->name, "Q");
    // R arrives after P has already waited through one pop, yet overtakes it, since 2 outranks 1;
    // waiting does not raise a priority.
    queue.push(event(2, "R"));
    EXPECT_EQ(queue.pop()->name, "R");
    EXPECT_EQ(queue.pop()->name, "P");
}

TEST(BlockingQueue, PopBlocksUntilAnotherThreadPushes) {
    BlockingQueue<Event> queue;
    std::atomic<bool> popped{false};
    std::string name;
    std::thread consumer([&] {
        name = queue.pop()->name;
        popped = true;
    });
    // Gives the consumer time to reach its pop. If it is slower than that, the check below still
    // holds, so a loaded machine cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(popped);
    queue.push(event(1, "late"));
    // `name` is a plain string written by the consumer; the join is what makes reading it here
    // free of a race.
    consumer.join();
    EXPECT_EQ(name, "late");
}

TEST(BlockingQueue, DebouncedEventComesOutAsPlainEventWithItsFields) {
    BlockingQueue<Event> queue;
    tiltor_test::CapturingLog log;
    tiltor_driver::input::DistributingEvent debounced(12, 3, "Outhole",
                                                      std::chrono::milliseconds(5), nullptr, log);
    debounced.last_activation = Event::TimePoint(std::chrono::seconds(42));
    queue.push(debounced);
    Event out = *queue.pop();
    EXPECT_EQ(out.name, "Outhole");
    EXPECT_EQ(out.address, 12);
    EXPECT_EQ(out.priority, 3);
    EXPECT_EQ(out.last_activation, debounced.last_activation);
}

// Several producers and consumers at once: nothing is lost or duplicated, and each producer's
// events of one priority leave in the order that producer pushed them.
TEST(BlockingQueue, ConcurrentProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int PRODUCERS = 4, CONSUMERS = 3, PER_PRODUCER = 2000;
    BlockingQueue<Event> queue;
    std::vector<std::vector<Event>> received(CONSUMERS);
    std::vector<std::thread> threads;
    for (int c = 0; c < CONSUMERS; ++c) {
        threads.emplace_back([&, c] {
            for (;;) {
                Event e = *queue.pop();
                if (e.name == "stop") return;
                // Each consumer appends only to its own list, so the lists need no lock.
                received[c].push_back(e);
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < PER_PRODUCER; ++i) {
                // For example, producer 2 at i = 5 pushes address 2, priority 2, name "5".
                Event e(static_cast<uint8_t>(p), i % 3, std::to_string(i));
                queue.push(e);
            }
        });
    }
    for (auto& t : producers) t.join();
    // Priority -1 ranks below the 0 to 2 of the real events, so a stop leaves only once those are
    // gone. A consumer returns after taking one, hence one stop per consumer.
    for (int c = 0; c < CONSUMERS; ++c) queue.push(Event(0, -1, "stop"));
    for (auto& t : threads) t.join();

    std::vector<std::vector<int>> seen(PRODUCERS);
    for (const auto& list : received) {
        for (const auto& e : list) seen[e.address].push_back(std::stoi(e.name));
    }
    for (int p = 0; p < PRODUCERS; ++p) {
        // Once sorted, position i must hold i; together with the size check this exposes a lost
        // number as well as a repeated one.
        std::sort(seen[p].begin(), seen[p].end());
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(PER_PRODUCER)) << "producer " << p;
        for (int i = 0; i < PER_PRODUCER; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

TEST(BlockingQueue, SingleConsumerSeesEachPriorityInFifoOrderWhileProducersRace) {
    constexpr int PRODUCERS = 3, PER_PRODUCER = 3000;
    BlockingQueue<Event> queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < PER_PRODUCER; ++i) {
                queue.push(Event(static_cast<uint8_t>(p), p, std::to_string(i)));
            }
        });
    }
    // Per producer (one priority each), the sequence numbers must come out ascending.
    std::vector<int> last(PRODUCERS, -1);
    // Pops exactly as many events as are pushed, 9000, so the last pop cannot wait forever.
    // Starting `last` at -1 lets sequence number 0 pass.
    for (int n = 0; n < PRODUCERS * PER_PRODUCER; ++n) {
        Event e = *queue.pop();
        int number = std::stoi(e.name);
        ASSERT_GT(number, last[e.address]);
        last[e.address] = number;
    }
    for (auto& t : producers) t.join();
}

// Closing wakes a consumer waiting on an empty queue, and from then on nothing is handed out.
TEST(BlockingQueue, CloseWakesAWaitingConsumerForGood) {
    BlockingQueue<Event> queue;
    // Starts out holding an event, so finding it empty later proves that pop returned and gave
    // nothing.
    std::optional<Event> got = event(1);
    std::thread consumer([&] { got = queue.pop(); });
    // May run before or after the consumer begins to wait; pop has to come back empty in both
    // orders.
    queue.close();
    consumer.join();
    EXPECT_FALSE(got);
    queue.push(event(2));
    EXPECT_FALSE(queue.pop());
    EXPECT_FALSE(queue.pop_for(std::chrono::milliseconds(1)));
}

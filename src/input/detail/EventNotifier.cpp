/*
 * Switch changes cross here from the thread that scans to the thread that delivers.
 * distribute_event() pushes a small record into a lock-free queue and posts a semaphore. The
 * delivery thread loops in notify(): it drains that queue into a priority heap, takes at most one
 * event per round and offers it to each handler in the current snapshot. Registering or
 * unregistering replaces the snapshot under a mutex, so a round already begun goes on with the
 * older set.
 */
#include "input/detail/EventNotifier.h"

#include <time.h>

#include <stdexcept>

#include "tiltor/utility/Log.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::input::detail {
namespace {

// How often an idle delivery thread looks for handlers that overran the time-out.
constexpr std::chrono::milliseconds OVERRUN_CHECK(100);

}  // namespace

EventNotifier::EventNotifier(int priority, utility::Log& log, size_t capacity)
    : log(log),
      capacity(capacity),
      hand_over(capacity),
      current(std::make_shared<const std::vector<std::shared_ptr<HandlerDelivery>>>()),
      is_running(true) {
    // The semaphore has to exist before the thread starts, because next() may wait on it at once.
    sem_init(&wake, 0, 0);
    notify_thread = std::thread([this, priority] {
        utility::name_this_thread(utility::threads::DELIVERY);
        utility::make_realtime(priority);
        notify();
    });
    TILTOR_LOG(log, info) << "Created EventNotifier and started thread";
}

EventNotifier::~EventNotifier() {
    // The flag is cleared before the post, so the woken thread finds it false and leaves its loop.
    // The semaphore may be destroyed only after the join, since the thread could still be waiting
    // on it. Events left in the heap are not delivered.
    is_running = false;
    sem_post(&wake);
    notify_thread.join();
    sem_destroy(&wake);
    for (const auto& delivery : *registered()) delivery->stop();
}

void EventNotifier::register_event_handler(EventHandler* handler, SubscriptionOptions options) {
    std::lock_guard<std::mutex> lock(event_handler_mutex);
    // A second registration would end with the first subscription while the second still holds.
    if (event_handlers.count(handler) != 0) {
        throw std::logic_error("This event handler is subscribed already");
    }
    event_handlers.emplace(handler, std::make_shared<HandlerDelivery>(handler, options, log));
    publish();
}

void EventNotifier::unregister_event_handler(EventHandler* handler) {
    std::shared_ptr<HandlerDelivery> delivery;
    {
        std::lock_guard<std::mutex> lock(event_handler_mutex);
        auto found = event_handlers.find(handler);
        if (found == event_handlers.end()) return;
        if (found->second->handling_on_this_thread()) {
            throw std::logic_error(
                "An event handler's subscription cannot end within its own handle(): it would "
                "wait for that call to return");
        }
        // This reference keeps the delivery alive after the erase, and a snapshot the delivery
        // thread still holds does the same.
        delivery = found->second;
        event_handlers.erase(found);
        publish();
    }
    delivery->stop();  // outside the lock: it may wait for a long handle()
}

uint16_t EventNotifier::add_switch(const Event& prototype) {
    std::lock_guard<std::mutex> lock(switches_mutex);
    switches.push_back(prototype);
    // Prototypes are only ever appended, so an index stays valid for the life of the notifier.
    return static_cast<uint16_t>(switches.size() - 1);
}

void EventNotifier::distribute_event(uint16_t index, const Event& change) {
    // The observer runs on the caller's thread and before the push, so it also sees a change that
    // is then lost. The local pointer keeps it alive if it is replaced during the call.
    if (auto observer = std::atomic_load(&switch_observer)) observer->switch_changed(change);
    if (!hand_over.push(SwitchChange{index, change.released, change.last_activation})) {
        lost.fetch_add(1, std::memory_order_relaxed);  // said by the delivery, not here
        return;
    }
    sem_post(&wake);
}

void EventNotifier::set_switch_observer(std::shared_ptr<SwitchObserver> observer) {
    std::atomic_store(&switch_observer, std::move(observer));
}

EventNotifier::Snapshot EventNotifier::registered() {
    std::lock_guard<std::mutex> lock(event_handler_mutex);
    return current;
}

void EventNotifier::publish() {
    // A new vector is built instead of editing the old one, which the delivery thread may be
    // iterating without the lock.
    auto deliveries = std::make_shared<std::vector<std::shared_ptr<HandlerDelivery>>>();
    for (const auto& entry : event_handlers) deliveries->push_back(entry.second);
    current = std::move(deliveries);
}

void EventNotifier::notify() {
    while (is_running) {
        const std::optional<Event> event = next();
        const Snapshot deliveries = registered();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& delivery : *deliveries) {
            if (event) delivery->deliver(*event);
            // Checked in rounds without an event too, so a hanging handler is noticed while no
            // switch moves.
            delivery->check_overrun(now);
        }
    }
}

std::optional<Event> EventNotifier::next() {
    take_over();
    // With events waiting, the semaphore is left alone. If three changes are drained after one
    // wait, two posts remain, and the next two waits return at once with nothing new, which is
    // harmless.
    if (waiting.empty()) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto wait = std::chrono::nanoseconds(OVERRUN_CHECK).count() + deadline.tv_nsec;
        // Carries whole seconds over: 950000000 ns plus the 100 ms wait is 1050000000, so tv_sec
        // grows by 1 and tv_nsec becomes 50000000.
        deadline.tv_sec += wait / 1000000000;
        deadline.tv_nsec = wait % 1000000000;
        sem_clockwait(&wake, CLOCK_MONOTONIC, &deadline);  // woken early or late: looked at anyway
        take_over();
    }
    if (!is_running || waiting.empty()) return std::nullopt;
    std::optional<Event> top(waiting.top());
    waiting.pop();
    return top;
}

void EventNotifier::take_over() {
    SwitchChange change{};
    while (hand_over.pop(change)) {
        Event event = [&] {
            std::lock_guard<std::mutex> lock(switches_mutex);
            return switches.at(change.index);
        }();
        event.released = change.released;
        event.last_activation = change.when;
        // The heap is stable, so events that compare equal leave in the order they were pushed.
        waiting.push(std::move(event));
    }
    const uint64_t lost_now = lost.load(std::memory_order_relaxed);
    if (lost_now == lost_said) return;
    const uint64_t count = lost_now - lost_said;
    TILTOR_LOG(log, warning)
        << "Delivery: " << count << (count == 1 ? " switch change was" : " switch changes were")
        << " lost: the delivery was held up and the scanner's hand-over was full (" << capacity
        << " changes)";
    lost_said = lost_now;
}

}  // namespace tiltor_driver::input::detail

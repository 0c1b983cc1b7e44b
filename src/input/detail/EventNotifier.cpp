#include "input/detail/EventNotifier.h"

#include "tiltor/utility/Log.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::input::detail {
namespace {

// How often an idle delivery thread looks for handlers that overran the time-out.
constexpr std::chrono::milliseconds OVERRUN_CHECK(100);

}  // namespace

EventNotifier::EventNotifier(int priority, utility::Log& log)
    : log(log),
      current(std::make_shared<const std::vector<std::shared_ptr<HandlerDelivery>>>()),
      is_running(true),
      notify_thread([this, priority] {
          utility::name_this_thread("tiltor-deliver");
          utility::make_realtime(priority);
          notify();
      }) {
    TILTOR_LOG(log, info) << "Created EventNotifier and started thread";
}

EventNotifier::~EventNotifier() {
    is_running = false;
    event_queue.close();
    notify_thread.join();
    for (const auto& delivery : *registered()) delivery->stop();
}

void EventNotifier::register_event_handler(EventHandler* handler) {
    std::lock_guard<std::mutex> lock(event_handler_mutex);
    if (event_handlers.count(handler) == 0) {
        event_handlers.emplace(handler, std::make_shared<HandlerDelivery>(handler, log));
        publish();
    }
}

void EventNotifier::unregister_event_handler(EventHandler* handler) {
    std::shared_ptr<HandlerDelivery> delivery;
    {
        std::lock_guard<std::mutex> lock(event_handler_mutex);
        auto found = event_handlers.find(handler);
        if (found == event_handlers.end()) return;
        delivery = found->second;
        event_handlers.erase(found);
        publish();
    }
    delivery->stop();  // outside the lock: it may wait for a long handle()
}

void EventNotifier::distribute_event(const Event& event) {
    if (auto observer = std::atomic_load(&switch_observer)) observer->switch_changed(event);
    event_queue.push(event);
}

void EventNotifier::set_switch_observer(std::shared_ptr<SwitchObserver> observer) {
    std::atomic_store(&switch_observer, std::move(observer));
}

EventNotifier::Snapshot EventNotifier::registered() {
    std::lock_guard<std::mutex> lock(event_handler_mutex);
    return current;
}

void EventNotifier::publish() {
    auto deliveries = std::make_shared<std::vector<std::shared_ptr<HandlerDelivery>>>();
    for (const auto& entry : event_handlers) deliveries->push_back(entry.second);
    current = std::move(deliveries);
}

void EventNotifier::notify() {
    while (is_running) {
        const std::optional<Event> event = event_queue.pop_for(OVERRUN_CHECK);
        const Snapshot deliveries = registered();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& delivery : *deliveries) {
            if (event) delivery->deliver(*event);
            delivery->check_overrun(now);
        }
    }
}

}  // namespace tiltor_driver::input::detail

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "input/detail/EventNotifier.h"
#include "tiltor/input/EventHandler.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/Subscription.h"

namespace tiltor_test {

/// A handler that records every event it is given; optionally runs a hook inside handle().
class RecordingHandler : public tiltor_driver::input::EventHandler {
public:
    using Event = tiltor_driver::input::Event;

    explicit RecordingHandler(const std::shared_ptr<tiltor_driver::input::InputDriver>& driver,
                              std::function<void(Event&)> hook = nullptr,
                              tiltor_driver::input::SubscriptionOptions options = {})
        : hook(std::move(hook)), subscription(driver->subscribe(*this, options)) {}

    void handle(Event& event) override {
        if (hook) hook(event);
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        arrived.notify_all();
    }

    /// Waits until at least `count` events have arrived (or 5 s have passed); returns them.
    std::vector<Event> wait_for(size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, timeout, [&] { return events.size() >= count; });
        return events;
    }

    std::vector<Event> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::function<void(Event&)> hook;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Event> events;
    const tiltor_driver::input::Subscription subscription;
};

/// An input driver around a bare notifier, for testing delivery without scanning.
std::shared_ptr<tiltor_driver::input::InputDriver> driver_around(
    std::shared_ptr<tiltor_driver::input::detail::EventNotifier> notifier);

}  // namespace tiltor_test

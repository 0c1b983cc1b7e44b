#pragma once
// Delivery to one registered handler. A handler whose handle() only stores the event
// (SubscriptionOptions::handles_quickly) is called on the delivery thread itself. Any other gets a
// worker thread of its own, fed by its own priority queue, which runs from registration until
// stop(): a slow handler delays nobody but itself.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/utility/Log.h"
#include "utility/BlockingQueue.h"

namespace tiltor_driver::input::detail {

class HandlerDelivery {
public:
    static constexpr std::chrono::milliseconds HANDLER_TIMEOUT{2000};

    /// `handler` is built as far as its handle() needs (its subscription is its last member).
    /// Reports to `log`, which must outlive it.
    HandlerDelivery(EventHandler* handler, SubscriptionOptions options, utility::Log& log);
    /// Calls stop().
    ~HandlerDelivery();
    HandlerDelivery(const HandlerDelivery&) = delete;
    HandlerDelivery& operator=(const HandlerDelivery&) = delete;

    /// Hands a copy of the event over: queued for the worker, or, for a quick handler, handled
    /// here. While the handler is stuck (see check_overrun) the event is dropped and counted.
    /// Releases reach only handlers that want them. Delivery thread only.
    void deliver(const Event& event);
    /// Reports once, naming the handler's type, a handle() call that has run for longer than
    /// HANDLER_TIMEOUT; from then until it returns the handler is stuck. Delivery thread only.
    void check_overrun(std::chrono::steady_clock::time_point now);
    /// When it returns, no handle() call runs or can start. Idempotent. Not from within handle().
    void stop();
    /// Whether the calling thread is inside this handler's handle().
    bool handling_on_this_thread() const;

private:
    void run();
    void call(Event event);

    EventHandler* const handler;
    utility::Log& log;
    const bool quick;
    const bool releases;
    const std::string type_name;

    std::mutex call_mutex;  // a quick handler's call runs under it
    bool stopped = false;   // guarded by call_mutex
    utility::BlockingQueue<Event> queue;
    std::atomic<int64_t> running_since{0};  // steady-clock ns of the call under way; 0: idle
    std::atomic<bool> stuck{false};
    std::atomic<uint64_t> dropped{0};
    std::thread worker;  // last: started once everything above is set (not for quick handlers)
};

}  // namespace tiltor_driver::input::detail

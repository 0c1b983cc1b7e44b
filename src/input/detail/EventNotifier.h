#pragma once
// Owns the delivery thread: it pops events, highest priority first, and hands each to every
// registered handler on a worker thread of its own, waiting at most 2000 ms per handler. The
// destructor pushes a stop marker and joins the thread, then deletes the queue.

#include <atomic>
#include <boost/thread/thread.hpp>
#include <memory>
#include <mutex>
#include <set>

#include "input/EventNotifier.h"
#include "utility/IBlockingQueue.h"

namespace tiltor_driver::input::detail {

class RunningCalls;

class EventNotifier : public input::EventNotifier {
public:
    static constexpr int HANDLER_TIMEOUT_MS = 2000;

    /// Takes ownership of the queue and starts the delivery thread.
    explicit EventNotifier(utility::IBlockingQueue<Event>* event_queue);
    ~EventNotifier() override;

    void register_event_handler(EventHandler* handler) override;
    void unregister_event_handler(EventHandler* handler) override;
    void distribute_event(const Event& event) override;
    void set_switch_observer(std::shared_ptr<SwitchObserver> observer) override;

private:
    void notify();
    void deliver(EventHandler* handler, const Event& event);

    utility::IBlockingQueue<Event>* const event_queue;
    std::set<EventHandler*> event_handlers;
    std::atomic<bool> is_running;
    std::mutex event_handler_mutex;
    std::shared_ptr<SwitchObserver> switch_observer;  // read and replaced with atomic_load/store
    // Shared with every worker, so a worker that overran the time-out can still report its end
    // after the notifier is gone.
    const std::shared_ptr<RunningCalls> running_calls;
    boost::thread notify_thread;
};

}  // namespace tiltor_driver::input::detail

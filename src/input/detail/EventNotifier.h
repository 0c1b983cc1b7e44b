#pragma once
// Owns the delivery thread: it pops events, highest priority first, and hands each to the
// delivery of every registered handler (a worker of the handler's own, or a direct call for a
// handler that only stores events). It never holds the handler-set lock while a handler runs,
// and it reports handlers that overrun the time-out. The destructor closes its queue and joins
// the thread, then stops the deliveries still registered.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/EventNotifier.h"
#include "input/detail/HandlerDelivery.h"
#include "tiltor/utility/Log.h"
#include "utility/BlockingQueue.h"

namespace tiltor_driver::input::detail {

class EventNotifier : public input::EventNotifier {
public:
    static constexpr int HANDLER_TIMEOUT_MS = 2000;

    /// Starts the delivery thread, at SCHED_FIFO `priority` when that is above 0 (it gives up
    /// quietly where the system refuses: the scanner says so). Reports to `log`, which must
    /// outlive it.
    EventNotifier(int priority, utility::Log& log);
    ~EventNotifier() override;

    void register_event_handler(EventHandler* handler) override;
    void unregister_event_handler(EventHandler* handler) override;
    void distribute_event(const Event& event) override;
    void set_switch_observer(std::shared_ptr<SwitchObserver> observer) override;

private:
    using Deliveries = std::map<EventHandler*, std::shared_ptr<HandlerDelivery>>;
    using Snapshot = std::shared_ptr<const std::vector<std::shared_ptr<HandlerDelivery>>>;

    void notify();
    /// The deliveries as they stand; a pointer copy, not a copy of the set.
    Snapshot registered();
    /// Rebuilds `current` after a change of `event_handlers`; the caller holds the mutex.
    void publish();

    utility::Log& log;
    utility::BlockingQueue<Event> event_queue;
    std::mutex event_handler_mutex;  // guards both below, never held while a handler runs
    Deliveries event_handlers;
    Snapshot current;  // rebuilt on (un)registration, so delivery copies no set per event
    std::atomic<bool> is_running;
    std::shared_ptr<SwitchObserver> switch_observer;  // read and replaced with atomic_load/store
    std::thread notify_thread;                        // last: started once everything above is set
};

}  // namespace tiltor_driver::input::detail

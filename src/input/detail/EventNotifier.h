#pragma once
// Owns the delivery thread: it takes the scanner's switch changes from a bounded, preallocated
// hand-over (no lock, no allocation on the scanning thread), makes each an Event from the
// switch's prototype, and hands them, highest priority first, to the delivery of every
// registered handler (a worker of the handler's own, or a direct call for a handler that only
// stores events). It never holds the handler-set lock while a handler runs, it reports handlers
// that overrun the time-out, and it says how many changes were lost when the hand-over was full.
// The destructor wakes and joins the thread, then stops the deliveries still registered.

#include <semaphore.h>

#include <atomic>
#include <boost/heap/priority_queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "input/EventNotifier.h"
#include "input/detail/HandlerDelivery.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::input::detail {

class EventNotifier : public input::EventNotifier {
public:
    static constexpr int HANDLER_TIMEOUT_MS = 2000;
    /// Changes the hand-over holds while the delivery is held up: seconds of the busiest play.
    static constexpr size_t HAND_OVER_CAPACITY = 1024;

    /// Starts the delivery thread, at SCHED_FIFO `priority` when that is above 0 (it gives up
    /// quietly where the system refuses: the scanner says so). Reports to `log`, which must
    /// outlive it. A change that finds `capacity` changes waiting is lost: counted, and said by
    /// the delivery when it comes back.
    EventNotifier(int priority, utility::Log& log, size_t capacity = HAND_OVER_CAPACITY);
    ~EventNotifier() override;

    void register_event_handler(EventHandler* handler, SubscriptionOptions options) override;
    void unregister_event_handler(EventHandler* handler) override;
    uint16_t add_switch(const Event& prototype) override;
    /// The hand-over neither blocks nor allocates (what the observer does is its own).
    void distribute_event(uint16_t index, const Event& change) override;
    void set_switch_observer(std::shared_ptr<SwitchObserver> observer) override;

private:
    using Deliveries = std::map<EventHandler*, std::shared_ptr<HandlerDelivery>>;
    using Snapshot = std::shared_ptr<const std::vector<std::shared_ptr<HandlerDelivery>>>;

    /// What crosses from the scanner for one accepted change.
    struct SwitchChange {
        uint16_t index;
        bool released;
        Event::TimePoint when;
    };

    void notify();
    /// The next event, highest priority first; none after a while with nothing, or at the end.
    std::optional<Event> next();
    /// Moves what the hand-over holds into `waiting`, and says what was lost since last time.
    void take_over();
    /// The deliveries as they stand; a pointer copy, not a copy of the set.
    Snapshot registered();
    /// Rebuilds `current` after a change of `event_handlers`; the caller holds the mutex.
    void publish();

    utility::Log& log;
    const size_t capacity;
    boost::lockfree::spsc_queue<SwitchChange> hand_over;
    sem_t wake;                     // one post per change handed over, and one to stop
    std::atomic<uint64_t> lost{0};  // by the scanner
    uint64_t lost_said = 0;         // by the delivery thread, as the two below
    boost::heap::priority_queue<Event, boost::heap::stable<true>> waiting;
    std::mutex switches_mutex;  // guards the prototypes against a switch added meanwhile
    std::vector<Event> switches;
    std::mutex event_handler_mutex;  // guards both below, never held while a handler runs
    Deliveries event_handlers;
    Snapshot current;  // rebuilt on (un)registration, so delivery copies no set per event
    std::atomic<bool> is_running;
    std::shared_ptr<SwitchObserver> switch_observer;  // read and replaced with atomic_load/store
    std::thread notify_thread;                        // last: started once everything above is set
};

}  // namespace tiltor_driver::input::detail

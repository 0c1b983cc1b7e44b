/*
 * Debounces the readings of one switch on the steady clock and hands each accepted change to the
 * notifier. active() and inactive() drop readings that repeat the present state or fall in the
 * bounce time; what is left goes through accept().
 */
#include "input/DistributingEvent.h"

namespace tiltor_driver::input {

// `index` is initialised through the member `event_notifier`, because the parameter of that name
// has been moved from by then; the member must stay declared before `index`.
DistributingEvent::DistributingEvent(uint8_t address, int priority, std::string name,
                                     std::chrono::milliseconds bounce_time,
                                     std::shared_ptr<EventNotifier> event_notifier,
                                     utility::Log& log)
    : Event(address, priority, std::move(name), log),
      bounce_time(bounce_time),
      event_notifier(std::move(event_notifier)),
      index(this->event_notifier->add_switch(*this)),
      closed(false),
      last_change(),
      changed_before(false),
      open_since(),
      opening(false) {}

void DistributingEvent::active(Clock::time_point now) {
    if (closed.load(std::memory_order_relaxed)) {
        opening = false;  // the contacts bounced closed again: the release starts over
        return;
    }
    if (is_bouncing(now)) return;
    accept(true, now);
}

void DistributingEvent::inactive(Clock::time_point now) {
    if (!closed.load(std::memory_order_relaxed)) return;
    if (!opening) {
        opening = true;
        open_since = now;
    }
    if (is_bouncing(now)) return;
    // Dated back to the first open reading. With a bounce time of 20 ms, a closure at 0 and open
    // readings from 5 on, the release is accepted at 20 but counts from 5, so the next closure can
    // be accepted at 25 instead of 40.
    accept(false, open_since);
}

Event DistributingEvent::snapshot() const {
    std::lock_guard<utility::PriorityMutex> lock(stamp_mutex);
    return Event(*this);
}

bool DistributingEvent::is_bouncing(Clock::time_point now) const {
    return changed_before && now - last_change < bounce_time;
}

void DistributingEvent::accept(bool now_closed, Clock::time_point when) {
    last_change = when;
    changed_before = true;
    opening = false;
    {
        std::lock_guard<utility::PriorityMutex> lock(stamp_mutex);
        // Wall-clock time for the receivers; `when` is steady time and serves the debouncing
        // alone. The stamp is complete before the notifier gets the event.
        last_activation = std::chrono::system_clock::now();
        released = !now_closed;
    }
    closed.store(now_closed, std::memory_order_release);
    event_notifier->distribute_event(index, *this);
}

}  // namespace tiltor_driver::input

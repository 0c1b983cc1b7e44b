#include "input/DistributingEvent.h"

namespace tiltor_driver::input {

DistributingEvent::DistributingEvent(uint8_t address, int priority, std::string name,
                                     std::chrono::milliseconds bounce_time,
                                     std::shared_ptr<EventNotifier> event_notifier)
    : Event(address, priority, std::move(name)),
      bounce_time(bounce_time),
      event_notifier(std::move(event_notifier)),
      activation_state(ActivationState::NOT_ACTIVATED),
      last_change(),
      changed_before(false) {}

void DistributingEvent::active() {
    if (is_bouncing()) return;
    if (activation_state == ActivationState::NOT_ACTIVATED) {
        activation_state = ActivationState::FIRST_ACTIVATED;
    } else {
        activation_state = ActivationState::ACTIVATED;
    }
    stamp();
    if (activation_state == ActivationState::FIRST_ACTIVATED) distribute();
}

void DistributingEvent::inactive() {
    if (activation_state != ActivationState::ACTIVATED) return;
    stamp();
    activation_state = ActivationState::NOT_ACTIVATED;
}

bool DistributingEvent::is_bouncing() const {
    if (!changed_before) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - last_change);
    return elapsed < bounce_time;
}

void DistributingEvent::distribute() { event_notifier->distribute_event(*this); }

void DistributingEvent::stamp() {
    last_change = std::chrono::steady_clock::now();
    changed_before = true;
    last_activation = std::chrono::system_clock::now();
}

}  // namespace tiltor_driver::input

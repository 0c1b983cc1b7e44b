/*
 * Turns switch events from the input driver into name, state and local time and keeps the newest
 * 50; get returns a copy, so a reader holds no lock while using it.
 */
#include "transports/panel/RecentSwitches.h"

#include "history/CommandLog.h"

namespace tiltor_driver::server::panel {

// The subscription is the last member: the mutex and the list exist before it starts and outlive
// it.
RecentSwitches::RecentSwitches(
    const std::shared_ptr<tiltor_driver::input::InputDriver>& input_driver)
    : subscription(input_driver->subscribe(
          *this, tiltor_driver::input::SubscriptionOptions().quickly().with_releases())) {}

void RecentSwitches::handle(tiltor_driver::input::Event& event) {
    SwitchChange change{
        event.name, !event.released,
        history::local_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            event.last_activation))};
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_front(std::move(change));
    if (changes.size() > KEPT) changes.pop_back();
}

std::deque<SwitchChange> RecentSwitches::get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
}

}  // namespace tiltor_driver::server::panel

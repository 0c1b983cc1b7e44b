/*
 * Keeps the latest switch changes for the panel, newest first: handle() turns each input event
 * into an entry, and get() copies the list out under the same mutex.
 */
#include "networking/panel/RecentSwitches.h"

#include <ctime>

namespace tiltor_driver::networking::panel {
namespace {

std::string local_time(tiltor_driver::input::Event::TimePoint when) {
    const auto since_epoch = when.time_since_epoch();
    const std::time_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // "09:05:07.042" takes 12 characters and the closing null, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, milliseconds);
    return text;
}

}  // namespace

RecentSwitches::RecentSwitches(std::shared_ptr<tiltor_driver::input::InputDriver> input_driver)
    : EventHandler(std::move(input_driver)) {
    start_handling();
}

// Called here, while the list and mutex that handle() uses still exist.
RecentSwitches::~RecentSwitches() { stop_handling(); }

void RecentSwitches::handle(tiltor_driver::input::Event& event) {
    // Built before locking, so readers do not wait for the formatting.
    SwitchChange change{event.name, !event.released, local_time(event.last_activation)};
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_front(std::move(change));
    // Drops the oldest entry.
    if (changes.size() > KEPT) changes.pop_back();
}

std::deque<SwitchChange> RecentSwitches::get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
}

}  // namespace tiltor_driver::networking::panel

/*
 * Each active call renews the key's time under the lock; an inactive one 299 ms later still shows
 * lit, at 300 ms not.
 */
#include "transports/panel/Afterglow.h"

namespace tiltor_driver::server::panel {

bool Afterglow::lit(const std::string& key, bool active, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (active) {
        last_active[key] = now;
        return true;
    }
    const auto seen = last_active.find(key);
    return seen != last_active.end() && now - seen->second < SHOWN;
}

}  // namespace tiltor_driver::server::panel

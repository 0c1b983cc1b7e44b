#pragma once
// What the panel shows lit: a pulse of 20 ms or a sound of 100 ms is over before a person sees
// it, so an item seen active stays lit for at least SHOWN after. Thread-safe.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tiltor_driver::server::panel {

class Afterglow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds SHOWN{300};

    /// Whether to show the item `key` lit at `now`: active now, or seen active less than SHOWN
    /// before.
    bool lit(const std::string& key, bool active, Clock::time_point now);

private:
    std::mutex mutex;
    std::map<std::string, Clock::time_point> last_active;
};

}  // namespace tiltor_driver::server::panel

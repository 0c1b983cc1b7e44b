#pragma once
// How the server is doing, for GET /status on the command socket and for the panel: the
// scanner's pace, the stream, the rules, the watchdog and the uptime. Thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "input/InputDriver.h"
#include "networking/stream/StreamServer.h"
#include "rules/RuleEngine.h"
#include "safety/Watchdog.h"

namespace tiltor_driver::networking::status {

class ServerStatus {
public:
    /// `rules` and `watchdog` may be null (not configured); `stream` tells the stream's figures.
    ServerStatus(std::shared_ptr<tiltor_driver::input::InputDriver> input,
                 std::shared_ptr<rules::RuleEngine> rules,
                 std::shared_ptr<safety::Watchdog> watchdog,
                 std::function<stream::StreamStatistics()> stream);

    /// {"events_delivered":…,"late_passes":…,"passes":…,"rule_firings":…,"scan_period_us":…,
    ///  "stream_clients":…,"uptime_seconds":…,"watchdog":"off"|"armed"|"expired",
    ///  "worst_lateness_us":…}
    nlohmann::json now() const;

private:
    const std::shared_ptr<tiltor_driver::input::InputDriver> input;
    const std::shared_ptr<rules::RuleEngine> rules;
    const std::shared_ptr<safety::Watchdog> watchdog;
    const std::function<stream::StreamStatistics()> stream;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace tiltor_driver::networking::status

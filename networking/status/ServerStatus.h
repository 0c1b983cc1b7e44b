#pragma once
// How the server is doing, for GET /status on the command socket and for the panel: the
// scanner's pace, the stream, the rules, the watchdog, each I2C bus, the displays' pace and the
// uptime. Thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gpio/Board.h"
#include "input/InputDriver.h"
#include "output/OutputDriver.h"
#include "networking/stream/StreamServer.h"
#include "rules/RuleEngine.h"
#include "safety/Watchdog.h"

namespace tiltor_driver::networking::status {

class ServerStatus {
public:
    /// `rules` and `watchdog` may be null (not configured); `stream` tells the stream's figures.
    ServerStatus(std::shared_ptr<tiltor_driver::input::InputDriver> input,
                 std::shared_ptr<output::OutputDriver> output, std::shared_ptr<gpio::Board> board,
                 std::shared_ptr<rules::RuleEngine> rules,
                 std::shared_ptr<safety::Watchdog> watchdog,
                 std::function<stream::StreamStatistics()> stream,
                 std::function<nlohmann::json()> lisy = nullptr);

    /// {"buses":[{"busy_share":…,"failures":…,"fault":"","longest_coil_wait_us":…,"name":…,
    ///  "resets_found":…,"retries":…,"transfers":…,"transfers_per_second":…}],
    ///  "display_digits_per_second":…,"events_delivered":…,"late_passes":…,"passes":…,
    ///  "rule_firings":…,"scan_period_us":…,"stream_clients":…,"uptime_seconds":…,
    ///  "watchdog":"off"|"armed"|"expired","worst_lateness_us":…,
    ///  "lisy":{"client":"127.0.0.1:5000"|null,"watchdog":"off"|"armed"|"expired"}|null}
    nlohmann::json now() const;

private:
    /// Digits a second over the last whole second (or more, between two calls).
    double display_pace() const;

    const std::shared_ptr<tiltor_driver::input::InputDriver> input;
    const std::shared_ptr<output::OutputDriver> output;
    const std::shared_ptr<gpio::Board> board;
    const std::shared_ptr<rules::RuleEngine> rules;
    const std::shared_ptr<safety::Watchdog> watchdog;
    const std::function<stream::StreamStatistics()> stream;
    const std::function<nlohmann::json()> lisy;  // null: no LISY front end
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    mutable std::mutex pace_mutex;  // guards the three below
    mutable std::chrono::steady_clock::time_point pace_since = started;
    mutable uint64_t digits_then = 0;
    mutable double digits_per_second = 0;
};

}  // namespace tiltor_driver::networking::status

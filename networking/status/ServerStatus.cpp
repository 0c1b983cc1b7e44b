#include "networking/status/ServerStatus.h"

namespace tiltor_driver::networking::status {

ServerStatus::ServerStatus(std::shared_ptr<tiltor_driver::input::InputDriver> input,
                           std::shared_ptr<rules::RuleEngine> rules,
                           std::shared_ptr<safety::Watchdog> watchdog,
                           std::function<stream::StreamStatistics()> stream)
    : input(std::move(input)),
      rules(std::move(rules)),
      watchdog(std::move(watchdog)),
      stream(std::move(stream)) {}

nlohmann::json ServerStatus::now() const {
    const auto scan = input->get_scan_statistics();
    const auto streamed = stream();
    const std::chrono::duration<double> uptime = std::chrono::steady_clock::now() - started;
    return {
        {"scan_period_us", scan.period.count()},
        {"passes", scan.passes},
        {"late_passes", scan.late_passes},
        {"worst_lateness_us", scan.worst_lateness.count()},
        {"events_delivered", streamed.events},
        {"stream_clients", streamed.clients},
        {"rule_firings", rules ? rules->get_firings() : 0},
        {"watchdog", !watchdog ? "off" : watchdog->has_expired() ? "expired" : "armed"},
        {"uptime_seconds", static_cast<double>(static_cast<int64_t>(uptime.count() * 10)) / 10},
    };
}

}  // namespace tiltor_driver::networking::status

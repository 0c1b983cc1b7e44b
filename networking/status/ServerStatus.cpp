/*
 * Gathers figures from the server's running parts into one JSON object each time now() is called.
 * Scanner, stream, buses, rules, watchdog and LISY front end are asked at that moment, and none of
 * their answers are kept. The display pace is different: a rate needs two readings of a running
 * digit count, so display_pace() stores the last reading and updates it even though it is const.
 */
#include "networking/status/ServerStatus.h"

#include <cmath>

namespace tiltor_driver::networking::status {

ServerStatus::ServerStatus(std::shared_ptr<tiltor_driver::input::InputDriver> input,
                           std::shared_ptr<output::OutputDriver> output,
                           std::shared_ptr<gpio::Board> board,
                           std::shared_ptr<rules::RuleEngine> rules,
                           std::shared_ptr<safety::Watchdog> watchdog,
                           std::function<stream::StreamStatistics()> stream,
                           std::function<nlohmann::json()> lisy)
    : input(std::move(input)),
      output(std::move(output)),
      board(std::move(board)),
      rules(std::move(rules)),
      watchdog(std::move(watchdog)),
      stream(std::move(stream)),
      lisy(std::move(lisy)) {}

double ServerStatus::display_pace() const {
    // Held from reading the clock to storing the result, so that two callers cannot pair one's
    // time with the other's digit count.
    std::lock_guard<std::mutex> lock(pace_mutex);
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> span = now - pace_since;
    // Calls less than a second after the last reading get the stored rate, 0 at first, and leave
    // the reading alone, so quick polling cannot shrink the span. With 300 more digits after 1.5 s
    // the rate becomes 200.
    if (span >= std::chrono::seconds(1)) {
        const uint64_t digits = output->get_display_digits();
        digits_per_second = static_cast<double>(digits - digits_then) / span.count();
        digits_then = digits;
        pace_since = now;
    }
    return digits_per_second;
}

namespace {

// Two decimals are enough for a person, and keep the text short.
double rounded(double value) { return static_cast<double>(std::llround(value * 100)) / 100; }

nlohmann::json bus_json(const gpio::BusStatistics& bus) {
    return {{"name", bus.name},
            {"transfers", bus.transfers},
            {"transfers_per_second", rounded(bus.transfers_per_second)},
            {"busy_share", rounded(bus.busy_share)},
            {"retries", bus.retries},
            {"failures", bus.failures},
            {"resets_found", bus.resets_found},
            {"longest_coil_wait_us", bus.longest_coil_wait.count()},
            {"fault", bus.fault}};
}

}  // namespace

nlohmann::json ServerStatus::now() const {
    const auto scan = input->get_scan_statistics();
    // Called without a test, so `stream` must hold a function, while `rules`, `watchdog` and
    // `lisy` are each checked for null below.
    const auto streamed = stream();
    // Cut, not rounded, to tenths below: 12.39 s is shown as 12.3.
    const std::chrono::duration<double> uptime = std::chrono::steady_clock::now() - started;
    nlohmann::json buses = nlohmann::json::array();
    for (const auto& bus : board->bus_statistics()) buses.push_back(bus_json(bus));
    return {
        {"buses", buses},
        {"display_digits_per_second", rounded(display_pace())},
        {"scan_period_us", scan.period.count()},
        {"passes", scan.passes},
        {"late_passes", scan.late_passes},
        {"worst_lateness_us", scan.worst_lateness.count()},
        {"events_delivered", streamed.events},
        {"stream_clients", streamed.clients},
        {"rule_firings", rules ? rules->get_firings() : 0},
        {"watchdog", !watchdog ? "off" : watchdog->has_expired() ? "expired" : "armed"},
        {"uptime_seconds", static_cast<double>(static_cast<int64_t>(uptime.count() * 10)) / 10},
        {"lisy", lisy ? lisy() : nlohmann::json(nullptr)},
    };
}

}  // namespace tiltor_driver::networking::status

#pragma once
// How the server is doing, for GET /status on the command socket and for the panel: the
// machine's figures (the scanner's pace, each I2C bus, the displays' pace, the rules, the
// watchdog, the uptime), the stream's and the LISY client's. Thread-safe.

#include <functional>
#include <nlohmann/json.hpp>

#include "tiltor/machine/Machine.h"
#include "transports/stream/StreamServer.h"

namespace tiltor_driver::server::status {

/// {"buses":[{"busy_share":…,"failures":…,"fault":"","longest_coil_wait_us":…,"name":…,
///  "resets_found":…,"retries":…,"transfers":…,"transfers_per_second":…}],
///  "display_digits_per_second":…,"events_delivered":…,"late_passes":…,"passes":…,
///  "rule_firings":…,"scan_period_us":…,"stream_clients":…,"uptime_seconds":…,
///  "watchdog":"off"|"armed"|"expired","worst_lateness_us":…,
///  "lisy":{"client":"127.0.0.1:5000"|null,"watchdog":"off"|"armed"|"expired"}|null}
/// `lisy` may be null (no LISY front end).
nlohmann::json server_status(const machine::Machine& machine,
                             const stream::StreamStatistics& stream,
                             const std::function<nlohmann::json()>& lisy);

}  // namespace tiltor_driver::server::status

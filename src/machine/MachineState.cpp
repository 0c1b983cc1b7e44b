#include "machine/MachineState.h"

#include <algorithm>
#include <cmath>

#include "machine/ItemJson.h"

namespace tiltor_driver::machine {
namespace {

using nlohmann::json;

// Each item as the panel shows it.
template <typename Item, typename... Context>
json panel_items(const std::vector<std::shared_ptr<Item>>& items, const Context&... context) {
    json list = json::array();
    for (const auto& item : items) list.push_back(item_json(*item, View::panel, context...));
    return list;
}

// Each item's LISY number: its place in `order`, plus `first`.
void number_for_mpf(json& items, const std::vector<std::string>& order, size_t first) {
    for (auto& item : items) {
        // With the order A, B, C and `first` 10, item C is at place 2 and gets 12. A name that is
        // not in the order gets no "lisy" key, and a name listed twice goes by its first place.
        const auto found = std::find(order.begin(), order.end(), item.at("name"));
        if (found != order.end()) item["lisy"] = first + static_cast<size_t>(found - order.begin());
    }
}

// Two decimals are enough for a person, and keep the text short.
double rounded(double value) { return static_cast<double>(std::llround(value * 100)) / 100; }

json bus_json(const gpio::BusStatistics& bus) {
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

json machine_state(const MachineParts& parts, bool numbered) {
    const auto& output = *parts.drivers.output;
    json state;
    state["simulated"] = parts.simulated != nullptr;
    json& switches = state["switches"] = json::array();
    for (const auto& each : parts.drivers.input->get_switches())
        switches.push_back(item_json(each));
    state["lamps"] = panel_items(output.get_lamps(), false);
    state["flippers"] = panel_items(output.get_flippers(), false);
    state["solenoids"] = panel_items(output.get_solenoids());
    state["sounds"] = panel_items(output.get_sounds());
    const Catalogue& catalogue = parts.catalogue;
    if (numbered) {
        number_for_mpf(state["lamps"], catalogue.lamps, 0);
        number_for_mpf(state["solenoids"], catalogue.solenoids, 0);
        number_for_mpf(state["flippers"], catalogue.flippers, catalogue.first_relay());
    }
    json& displays = state["displays"] =
        panel_items(output.get_displays(), output.are_displays_active());
    if (numbered) {
        for (auto& display : displays)
            display["lisy"] = Catalogue::display_number(display.at("number").get<int>());
    }
    json& rules = state["rules"] = json::array();
    if (parts.rules) {
        for (const auto& rule : parts.rules->get_rules())
            rules.push_back(item_json(rule, View::panel));
    }
    state["watchdog"] = nullptr;
    if (parts.watchdog) {
        state["watchdog"] = {{"milliseconds", parts.watchdog->get_timeout().count()},
                             {"expired", parts.watchdog->has_expired()}};
    }
    return state;
}

MachineStatus::MachineStatus(const MachineParts& parts) : parts(parts) {}

// Measures only when at least a second has passed since the last measurement, and otherwise
// repeats the stored figure, so frequent callers cannot shrink the span. Until the first
// measurement it gives 0.
double MachineStatus::display_pace() const {
    std::lock_guard<std::mutex> lock(pace_mutex);
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> span = now - pace_since;
    if (span >= std::chrono::seconds(1)) {
        const uint64_t digits = parts.drivers.output->get_display_digits();
        // If the count went from 400 to 1600 in 1.5 seconds, the pace is 1200 / 1.5 = 800. The
        // counts are unsigned, so this relies on a counter that never goes back.
        digits_per_second = static_cast<double>(digits - digits_then) / span.count();
        digits_then = digits;
        pace_since = now;
    }
    return digits_per_second;
}

json MachineStatus::now() const {
    const auto scan = parts.drivers.input->get_scan_statistics();
    // Counted from the construction of this object, on a clock that changes of the system time do
    // not move.
    const std::chrono::duration<double> uptime = std::chrono::steady_clock::now() - started;
    json buses = json::array();
    for (const auto& bus : parts.board->bus_statistics()) buses.push_back(bus_json(bus));
    const auto& watchdog = parts.watchdog;
    // The watchdog's pointer is tested before has_expired() is asked. The uptime is cut, not
    // rounded, to one decimal: 12.37 seconds become 123 tenths and then 12.3.
    return {
        {"buses", buses},
        {"display_digits_per_second", rounded(display_pace())},
        {"scan_period_us", scan.period.count()},
        {"passes", scan.passes},
        {"late_passes", scan.late_passes},
        {"worst_lateness_us", scan.worst_lateness.count()},
        {"rule_firings", parts.rules ? parts.rules->get_firings() : 0},
        {"watchdog", !watchdog                 ? "off"
                     : watchdog->has_expired() ? "expired"
                                               : "armed"},
        {"uptime_seconds", static_cast<double>(static_cast<int64_t>(uptime.count() * 10)) / 10},
    };
}

}  // namespace tiltor_driver::machine

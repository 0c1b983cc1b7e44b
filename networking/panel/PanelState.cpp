/*
 * Gathers the machine's state into one JSON object and returns it as text. Each section reads its
 * source in turn, so the sections are not one common instant. Input and output must be set; log,
 * LISY numbering, rules, status and watchdog may be missing, which leaves an empty list, a null or
 * no "lisy" keys. Pushes compare this text with the last one sent, so anything added here that
 * changes on every call would be sent every round.
 */
#include "networking/panel/PanelState.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tiltor_driver::networking::panel {
namespace {

using nlohmann::json;

// {"name":..., "on":...} for each item, `on` telling whether it is active now.
template <typename Item, typename IsOn>
json named_states(const std::vector<std::shared_ptr<Item>>& items, IsOn is_on) {
    // Made an array explicitly: a machine without such items then gives [], where an untouched
    // json value would give null.
    json list = json::array();
    for (const auto& item : items)
        list.push_back({{"name", item->get_name()}, {"on", is_on(*item)}});
    return list;
}

// Each item's LISY number, where MPF can drive the machine: its place in `order`, plus `first`.
void number_for_mpf(json& items, const std::vector<std::string>& order, size_t first) {
    for (auto& item : items) {
        const auto found = std::find(order.begin(), order.end(), item.at("name"));
        // An item missing from the order gets no "lisy" key at all. With first = 10, the third
        // name of the order gets 10 + 2 = 12.
        if (found != order.end()) item["lisy"] = first + static_cast<size_t>(found - order.begin());
    }
}

}  // namespace

std::string machine_state(const CommandTargets& targets, const RecentSwitches& recent,
                          Afterglow& afterglow, bool simulated) {
    const auto& output = *targets.output;
    // Read once, so that solenoids and sounds are judged against the same moment.
    const auto now = Afterglow::Clock::now();
    json state;
    state["simulated"] = simulated;
    // The reference stays valid while further keys are added, as a json object keeps its values in
    // a std::map.
    json& switches = state["switches"] = json::array();
    for (const auto& each : targets.input->get_switches()) {
        switches.push_back(
            {{"name", each.name}, {"address", each.address}, {"closed", each.closed}});
    }
    json& events = state["events"] = json::array();
    for (const auto& change : recent.get()) {
        events.push_back({{"name", change.name}, {"closed", change.closed}, {"time", change.time}});
    }
    json& commands = state["commands"] = json::array();
    if (targets.log) {
        for (const auto& command : targets.log->get()) {
            commands.push_back(
                {{"time", command.time}, {"path", command.path}, {"status", command.status}});
        }
    }
    state["lamps"] =
        named_states(output.get_lamps(), [](const auto& lamp) { return lamp.is_activated(); });
    state["flippers"] = named_states(output.get_flippers(),
                                     [](const auto& flipper) { return flipper.is_activated(); });
    state["solenoids"] = named_states(output.get_solenoids(), [&](const auto& solenoid) {
        // The prefix keeps a solenoid and a sound of the same name apart, as both share one
        // afterglow.
        return afterglow.lit("solenoid " + solenoid.get_name(), solenoid.is_busy(), now);
    });
    if (targets.lisy) {
        number_for_mpf(state["lamps"], targets.lisy->lamps, 0);
        number_for_mpf(state["solenoids"], targets.lisy->solenoids, 0);
        // Lamps and solenoids are each counted from 0, flippers from first_relay() on.
        number_for_mpf(state["flippers"], targets.lisy->flippers, targets.lisy->first_relay());
    }
    state["sounds"] = named_states(output.get_sounds(), [&](const auto& sound) {
        return afterglow.lit("sound " + sound.get_name(), sound.is_playing(), now);
    });
    json& displays = state["displays"] = json::array();
    const bool lit = output.are_displays_active();
    for (const auto& display : output.get_displays()) {
        displays.push_back({{"number", display->get_number()},
                            {"digits", display->get_digits()},
                            {"content", display->get_shown()},
                            {"lit", lit}});
        // Added to the entry just pushed, so this has to follow the push_back.
        if (targets.lisy)
            displays.back()["lisy"] = lisy::Numbering::display_number(display->get_number());
    }
    json& rules = state["rules"] = json::array();
    if (targets.rules) {
        for (const auto& rule : targets.rules->get_rules()) {
            rules.push_back({{"name", rule.name},
                             {"switch", rule.switch_name},
                             {"action", rule.action},
                             {"target", rule.target},
                             {"enabled", rule.enabled},
                             {"stepped_aside_for", rule.stepped_aside_for}});
        }
    }
    state["status"] = targets.status ? targets.status->now() : nullptr;
    // Null, not a missing key, where the machine has no watchdog.
    state["watchdog"] = nullptr;
    if (targets.watchdog) {
        state["watchdog"] = {{"milliseconds", targets.watchdog->get_timeout().count()},
                             {"expired", targets.watchdog->has_expired()}};
    }
    // Keys come out sorted, so equal values always give equal text, whatever the order they were
    // set in.
    return state.dump();
}

}  // namespace tiltor_driver::networking::panel

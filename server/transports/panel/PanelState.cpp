/*
 * Takes the machine's own JSON state, rewrites the on flags of solenoids and sounds through the
 * afterglow, then adds switch events, commands and the server's status. Each call also updates the
 * afterglow, so callers that share one see an item lit once any of them saw it active.
 */
#include "transports/panel/PanelState.h"

namespace tiltor_driver::server::panel {
namespace {

using nlohmann::json;

// A coil or a sound stays lit a moment after it ends, so that a short one is seen.
void glow(json& items, const std::string& kind, Afterglow& afterglow,
          Afterglow::Clock::time_point now) {
    for (auto& item : items) {
        // The kind is part of the key, so a solenoid and a sound of the same name glow separately.
        item["on"] = afterglow.lit(kind + " " + item.at("name").get<std::string>(),
                                   item.at("on").get<bool>(), now);
    }
}

}  // namespace

std::string machine_state(const PanelSources& sources, const RecentSwitches& recent,
                          Afterglow& afterglow) {
    json state = sources.machine.state(sources.numbered);
    const auto now = Afterglow::Clock::now();
    glow(state["solenoids"], "solenoid", afterglow, now);
    glow(state["sounds"], "sound", afterglow, now);
    json& events = state["events"] = json::array();
    for (const auto& change : recent.get()) {
        events.push_back({{"name", change.name}, {"closed", change.closed}, {"time", change.time}});
    }
    // Stays an empty array when there is no log, so the field is there either way.
    json& commands = state["commands"] = json::array();
    if (sources.log) {
        for (const auto& command : sources.log->get()) {
            commands.push_back(
                {{"time", command.time}, {"path", command.path}, {"status", command.status}});
        }
    }
    state["status"] = sources.status();
    return state.dump();
}

}  // namespace tiltor_driver::server::panel

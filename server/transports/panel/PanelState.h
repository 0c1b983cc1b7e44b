#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "history/CommandLog.h"
#include "tiltor/machine/Machine.h"
#include "transports/panel/Afterglow.h"
#include "transports/panel/RecentSwitches.h"

namespace tiltor_driver::server::panel {

/// What the panel shows and commands.
struct PanelSources {
    machine::Machine& machine;
    /// The server's status.
    std::function<nlohmann::json()> status;
    /// The commands answered (may be null).
    std::shared_ptr<history::CommandLog> log;
    /// Whether items show their LISY numbers (the LISY front end is on).
    bool numbered;
};

/// The whole machine as the panel draws it, as compact JSON text: switches (debounced state),
/// the recent switch changes and commands, lamps, flipper relays, solenoids (on while pulsing or
/// resting, and for the afterglow), sounds (on while presented, and for the afterglow), displays
/// (what they show, and whether the board is lit), rules and the watchdog.
std::string machine_state(const PanelSources& sources, const RecentSwitches& recent,
                          Afterglow& afterglow);

}  // namespace tiltor_driver::server::panel

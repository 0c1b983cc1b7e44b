#pragma once

#include <string>

#include "networking/output/CommandTargets.h"
#include "networking/panel/Afterglow.h"
#include "networking/panel/RecentSwitches.h"

namespace tiltor_driver::networking::panel {

/// The whole machine as the panel draws it, as compact JSON text: switches (debounced state),
/// the recent switch changes and commands, lamps, flipper relays, solenoids (on while pulsing or
/// resting, and for the afterglow), sounds (on while presented, and for the afterglow), displays
/// (what they show, and whether the board is lit), rules and the watchdog.
std::string machine_state(const CommandTargets& targets, const RecentSwitches& recent,
                          Afterglow& afterglow, bool simulated);

}  // namespace tiltor_driver::networking::panel

#pragma once

#include <string>

#include "networking/output/CommandTargets.h"
#include "networking/panel/RecentSwitches.h"

namespace tiltor_driver::networking::panel {

/// The whole machine as the panel draws it, as compact JSON text: switches (debounced state),
/// the recent switch changes, lamps, flipper relays, solenoids (on while pulsing or resting),
/// sounds (on while presented), displays (what they show, and whether the board is lit), rules
/// and the watchdog.
std::string machine_state(const CommandTargets& targets, const RecentSwitches& recent,
                          bool simulated);

}  // namespace tiltor_driver::networking::panel

#pragma once
// tiltor_server --safe-state, the unit's ExecStopPost: best effort, past every failure, from
// what the last start recorded it drove. And that record, written at start.

#include <functional>
#include <string>

#include "networking/ServerSettings.h"

namespace tiltor_driver::networking::safe {

using Say = std::function<void(const std::string& line)>;

/// Records the outputs the settings' documents drive, for a later safe state; says why not
/// (a warning) where it cannot. Nothing for the simulated board: its outputs end with it.
void record_outputs(const ServerSettings& settings, const Say& warn);

/// Drives the safe state; each failure to `complain`, the rest to `inform`. 0 when every
/// output known was reached, else 1.
int drive_safe_state(const ServerSettings& settings, const Say& inform, const Say& complain);

}  // namespace tiltor_driver::networking::safe

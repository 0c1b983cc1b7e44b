#pragma once
// The one table of commands: each kind of item, its actions, and what is answered when an item
// or an action is not found.

#include "machine/MachineParts.h"
#include "tiltor/machine/Command.h"

namespace tiltor_driver::machine {

/// Why the board holds every output low since its bus was switched off (a coil that would not
/// go off); empty: it does not.
std::string bus_fault(const MachineParts& parts);

/// Carries out `command` on the caller's thread.
Reply carry_out(const Command& command, const MachineParts& parts);

}  // namespace tiltor_driver::machine

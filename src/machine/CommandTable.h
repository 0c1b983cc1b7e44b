#pragma once
// The one table of commands: each kind of item, its actions, and what is answered when an item
// or an action is not found.

#include "machine/MachineParts.h"
#include "tiltor/machine/Command.h"

namespace tiltor_driver::machine {

/// Carries out `command` on the caller's thread.
Reply carry_out(const Command& command, const MachineParts& parts);

}  // namespace tiltor_driver::machine

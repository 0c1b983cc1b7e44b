#pragma once
// What the machine is made of, for the command table and the state.

#include <memory>
#include <mutex>

#include "rules/RuleEngine.h"
#include "safety/Watchdog.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/machine/Catalogue.h"

namespace tiltor_driver::machine {

struct MachineParts {
    std::shared_ptr<gpio::Board> board;
    /// The same board when it is the simulated one; else none.
    std::shared_ptr<gpio::SimulatedBoard> simulated;
    Drivers drivers;
    /// None when the machine has no rules.
    std::shared_ptr<rules::RuleEngine> rules;
    /// None until a watchdog is started.
    std::shared_ptr<safety::Watchdog> watchdog;
    Catalogue catalogue;
    /// Held by a press of a simulated switch from its closure until its release was taken.
    mutable std::mutex presses;
};

}  // namespace tiltor_driver::machine

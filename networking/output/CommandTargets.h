#pragma once

#include <memory>

#include "input/InputDriver.h"
#include "networking/history/CommandLog.h"
#include "networking/lisy/Numbering.h"
#include "networking/status/ServerStatus.h"
#include "output/OutputDriver.h"
#include "rules/RuleEngine.h"
#include "safety/Watchdog.h"

namespace tiltor_driver::networking {

/// What commands act on. The rules and the watchdog are optional (null when not configured);
/// so are the log the answered commands are recorded in, the server's status, and the numbers
/// MPF gives the items (when the LISY front end is on).
struct CommandTargets {
    std::shared_ptr<output::OutputDriver> output;
    std::shared_ptr<tiltor_driver::input::InputDriver> input;
    std::shared_ptr<rules::RuleEngine> rules;
    std::shared_ptr<safety::Watchdog> watchdog;
    std::shared_ptr<history::CommandLog> log;
    std::shared_ptr<const status::ServerStatus> status;
    std::shared_ptr<const lisy::Numbering> lisy;
};

}  // namespace tiltor_driver::networking

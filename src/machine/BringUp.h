#pragma once
// What bringing a machine up reads off its switches.

#include <string>
#include <vector>

#include "tiltor/input/InputDriver.h"

namespace tiltor_driver::machine {

/// After a few passes: each switch that reads closed (stuck, shorted or held), or that none
/// does.
std::vector<std::string> closed_at_start(input::InputDriver& input);
/// Once the scanning has stopped: each switch that reads otherwise with ten times the settle
/// time (a settle too short for the harness), or that none does.
std::vector<std::string> settle_report(input::InputDriver& input, const input::ScanOptions& scan);

}  // namespace tiltor_driver::machine

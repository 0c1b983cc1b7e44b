#pragma once

#include <string>

#include "tiltor/input/ScanOptions.h"

namespace tiltor_driver::input::detail {

/// Gives the calling thread the options' real-time priority and CPU. Returns what the system
/// refused, as a warning for a person (empty when everything asked for was granted).
std::string apply_scan_scheduling(const ScanOptions& options);

}  // namespace tiltor_driver::input::detail

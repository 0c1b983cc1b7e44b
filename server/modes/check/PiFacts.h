#pragma once
// What --check reads of the Pi itself, where the system shows it: the I2C clock (the
// adapter's device-tree node), the CPU frequency governor, the firmware's throttling flags, and
// swap. A line each, with the fix where one is needed; nothing for what cannot be read.

#include <string>
#include <vector>

namespace tiltor_driver::server::check {

/// `root` is "/" on a machine (tests give a tree of their own). `expanders`: whether the
/// machine has outputs on expanders (coils, lamps and displays then share the bus).
std::vector<std::string> pi_facts(const std::string& root, int i2c_bus, bool expanders,
                                  bool lock_memory);

}  // namespace tiltor_driver::server::check

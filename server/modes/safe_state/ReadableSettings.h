#pragma once
// What --safe-state can still read of a server_config.json that is no valid JSON (a missing
// comma, a file cut off while it was written): the safe state must not depend on the settings
// parsing, and a lost "board": "gpiod" would leave a real machine's coils as they are.

#include <string>
#include <utility>
#include <vector>

namespace tiltor_driver::server::safe_state {

/// Each whole `"name": value` pair of the text, in order, where the value is a string without
/// escapes, a whole number or true/false; the value as its text (a string without its quotes).
std::vector<std::pair<std::string, std::string>> readable_settings(const std::string& text);

}  // namespace tiltor_driver::server::safe_state

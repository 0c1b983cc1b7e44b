#pragma once

#include <map>
#include <string>

#include "config/Document.h"

namespace tiltor_driver::config {

/// The pins the configuration gives to outputs and to the switch matrix: no pin may serve two
/// of them. Not thread-safe (used while the documents are read).
class PinClaims {
public:
    /// Records that the item at `place` uses `pin` through its member `key`; throws ConfigError
    /// naming both users when the pin is taken already.
    void claim(int pin, const std::string& key, const Place& place);

private:
    std::map<int, std::string> owners;  // pin -> `lamp "a" address (lamp_config.json)`
};

}  // namespace tiltor_driver::config

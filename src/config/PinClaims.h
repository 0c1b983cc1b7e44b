#pragma once

#include <map>
#include <string>

#include "config/Document.h"
#include "tiltor/gpio/Board.h"

namespace tiltor_driver::config {

/// The pins the configuration gives to outputs and to the switch matrix: no pin may serve two
/// of them. Not thread-safe (used while the documents are read).
class PinClaims {
public:
    /// Records that the item at `place` uses `pin` through its member `key`; throws ConfigError
    /// naming both users when the pin is taken already.
    void claim(int pin, const std::string& key, const Place& place,
               gpio::PinMode mode = gpio::PinMode::output);

    /// The claimed pins as the board's plan (no expanders, no matrix).
    gpio::PinPlan plan() const;

    /// Claims the plan on the board; a pin the board cannot reach becomes a ConfigError naming
    /// the file, item and key that gave it.
    void claim_on(gpio::Board& board, const gpio::PinPlan& plan) const;
    /// The error's line naming the file, item and key that gave its pin, as claim_on throws it;
    /// the error's own text for a pin no document gave.
    std::string describe(const gpio::PinError& error) const;

private:
    ConfigError named(const gpio::PinError& error) const;  // for a pin a document gave

    struct Owner {
        Place place;
        std::string key;
        gpio::PinMode mode;
        std::string describe() const;
    };
    std::map<int, Owner> owners;
};

}  // namespace tiltor_driver::config

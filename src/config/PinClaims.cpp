/*
 * Remembers which document entry uses each pin, so that a conflict can be reported in the user's
 * terms. Readers call claim() while parsing, plan() then sorts the pins by mode, and claim_on()
 * translates the board's refusals back into document faults.
 */
#include "config/PinClaims.h"

namespace tiltor_driver::config {

std::string PinClaims::Owner::describe() const {
    return (place.item.empty() ? key : place.item + " " + key) + " (" + place.file + ")";
}

void PinClaims::claim(int pin, const std::string& key, const Place& place, gpio::PinMode mode) {
    // emplace leaves an existing entry alone, so the first user keeps the pin and the second is
    // blamed.
    const auto [entry, fresh] = owners.emplace(pin, Owner{place, key, mode});
    if (!fresh) {
        place.fail(key, "gives pin " + std::to_string(pin) + ", which " + entry->second.describe() +
                            " uses already");
    }
}

gpio::PinPlan PinClaims::plan() const {
    gpio::PinPlan plan;
    for (const auto& [pin, owner] : owners) {
        (owner.mode == gpio::PinMode::input ? plan.inputs : plan.outputs).push_back(pin);
    }
    return plan;
}

void PinClaims::claim_on(gpio::Board& board, const gpio::PinPlan& plan) const {
    try {
        board.claim(plan);
    } catch (const gpio::PinError& error) {
        // A pin without an owner here has no document to name, so the board's own error goes on
        // unchanged.
        if (owners.count(error.pin) == 0) throw;
        throw named(error);
    }
}

ConfigError PinClaims::named(const gpio::PinError& error) const {
    // at() throws for an unclaimed pin, so callers check for an owner first.
    const Owner& owner = owners.at(error.pin);
    return ConfigError(owner.place.file, owner.place.item, owner.key,
                       "gives pin " + std::to_string(error.pin) + ", " + error.what());
}

std::string PinClaims::describe(const gpio::PinError& error) const {
    return owners.count(error.pin) == 0 ? error.what() : named(error).what();
}

}  // namespace tiltor_driver::config

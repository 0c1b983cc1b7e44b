#pragma once

#include <chrono>
#include <memory>

#include "tiltor/output/items/Flipper.h"
#include "tiltor/output/items/Lamp.h"
#include "tiltor/output/items/Solenoid.h"

namespace tiltor_driver::rules::detail {

/// What a hold rule switches: a flipper relay or a lamp.
struct HoldTarget {
    std::shared_ptr<output::items::Flipper> flipper;
    std::shared_ptr<output::items::Lamp> lamp;
    void set(bool on) const;
    bool is_on_bus() const;
};

/// One thing a rule does to an output: pulse a coil (for `length`; 0: the coil's own pulse), or
/// switch a hold target on or off.
struct RuleAction {
    std::shared_ptr<output::items::Solenoid> pulse;
    std::chrono::milliseconds length{0};
    HoldTarget hold;
    bool on = false;

    void carry_out() const;
    /// Whether carrying it out waits for an I2C transfer (a hold target on an expander).
    bool waits_for_bus() const;
};

}  // namespace tiltor_driver::rules::detail

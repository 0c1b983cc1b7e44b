#include "rules/detail/RuleAction.h"

namespace tiltor_driver::rules::detail {

void HoldTarget::set(bool on) const {
    if (flipper) {
        flipper->switch_quietly(on);
    } else {
        lamp->switch_quietly(on);
    }
}

bool HoldTarget::is_on_bus() const { return flipper ? flipper->is_on_bus() : lamp->is_on_bus(); }

void RuleAction::carry_out() const {
    if (!pulse) {
        hold.set(on);
    } else if (length.count() > 0) {
        pulse->request_pulse(length);
    } else {
        pulse->request_pulse();  // an idle coil is energised before this returns
    }
}

// A pulse only states its coil's latch to the bus's owner: it never waits for a transfer.
bool RuleAction::waits_for_bus() const { return !pulse && hold.is_on_bus(); }

}  // namespace tiltor_driver::rules::detail

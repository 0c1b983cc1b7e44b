#include "networking/machine/Machine.h"

namespace tiltor_driver::networking {

Machine::Machine(std::shared_ptr<gpio::Board> board, Drivers drivers,
                 std::shared_ptr<rules::RuleEngine> rules)
    : board_(std::move(board)), drivers(std::move(drivers)), rules_(std::move(rules)) {}

Machine::~Machine() { shutdown(); }

void Machine::start_watchdog(std::chrono::milliseconds timeout, std::function<void()> expired) {
    if (timeout.count() == 0) return;
    watchdog_ = std::make_shared<safety::Watchdog>(timeout, [this, expired] {
        if (rules_) rules_->disable_all();
        drivers.output->deactivate_all_flipper_relays();
        expired();
    });
}

void Machine::switch_off() {
    if (switched_off) return;
    switched_off = true;
    // The watchdog first: its expiry must not act on a machine being switched off.
    if (watchdog_) watchdog_->stop();
    if (rules_) rules_->disable_all();
    board_->hold_low();
    drivers.output->switch_to_safe_state();
}

void Machine::shutdown() {
    if (shut_down) return;
    shut_down = true;
    switch_off();
    // A command that raced the hold may have written before it: its item is switched off too.
    drivers.output->switch_to_safe_state();
    // Last: until here a switch could still have ended a hold rule's relay.
    drivers.input->stop_scanning();
}

}  // namespace tiltor_driver::networking

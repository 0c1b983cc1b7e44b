#pragma once
// The machine the server drives: its board, both drivers, the switch rules and the watchdog,
// owned together so that they end in the safe order.

#include <chrono>
#include <functional>
#include <memory>

#include "DriverFactory.h"
#include "gpio/Board.h"
#include "rules/RuleEngine.h"
#include "safety/Watchdog.h"

namespace tiltor_driver::networking {

class Machine {
public:
    /// `rules` may be null (none configured).
    Machine(std::shared_ptr<gpio::Board> board, Drivers drivers,
            std::shared_ptr<rules::RuleEngine> rules);
    /// shutdown(), unless done already.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    /// From now on, `timeout` without a feed disables the rules, releases the flipper relays and
    /// then calls `expired` (on the watchdog's thread). A zero timeout starts nothing.
    void start_watchdog(std::chrono::milliseconds timeout, std::function<void()> expired);

    /// At a stop, before the front ends end, for good: the watchdog stops, the rules are
    /// disabled (a switch can no longer fire a coil), every output goes low and is held low (a
    /// command still running cannot switch one on again). A second call does nothing.
    void switch_off();
    /// switch_off(), then every output low once more and the scanning stops. Call it once nothing
    /// else commands the machine; a second call does nothing.
    void shutdown();

    const std::shared_ptr<gpio::Board>& board() const { return board_; }
    const std::shared_ptr<input::InputDriver>& input() const { return drivers.input; }
    const std::shared_ptr<output::OutputDriver>& output() const { return drivers.output; }
    /// Null when no rules are configured.
    const std::shared_ptr<rules::RuleEngine>& rules() const { return rules_; }
    /// Null until start_watchdog with a timeout.
    const std::shared_ptr<safety::Watchdog>& watchdog() const { return watchdog_; }

private:
    const std::shared_ptr<gpio::Board> board_;
    const Drivers drivers;
    const std::shared_ptr<rules::RuleEngine> rules_;
    std::shared_ptr<safety::Watchdog> watchdog_;
    bool switched_off = false;
    bool shut_down = false;
};

}  // namespace tiltor_driver::networking

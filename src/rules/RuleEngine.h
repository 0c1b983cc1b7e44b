#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "tiltor/input/InputDriver.h"
#include "tiltor/output/OutputDriver.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::rules {

/// One switch rule as configured, with its current state.
struct RuleState {
    std::string name;
    std::string switch_name;
    /// "pulse" (a solenoid, at each accepted closure) or "hold" (a flipper relay or lamp, on
    /// while the switch is closed).
    std::string action;
    std::string target;
    bool enabled;
    /// A rule of the rule document whose output a rule set at run time (an MPF hardware rule)
    /// drives: the name of that rule. Such a rule steps aside, enabled or not, until that rule
    /// goes: one closure never fires one coil twice. Empty for every other rule.
    std::string stepped_aside_for;
};

/// What a rule set at run time acts on: a solenoid to pulse (for `pulse_length` when that is
/// shorter than its own pulse; 0: its own), or a flipper relay or lamp to hold.
struct RuleTarget {
    std::shared_ptr<output::items::Solenoid> pulse;
    std::chrono::milliseconds pulse_length{0};
    std::shared_ptr<output::items::Flipper> hold_flipper;
    std::shared_ptr<output::items::Lamp> hold_lamp;
};

/// Switch rules carried out by the server itself: a closure pulses a coil, or holds a relay or
/// lamp on while the switch stays closed, without a round trip through a game program. Rules
/// act on the scanning thread, in the pass that accepted the change: a coil is energised before
/// the scanner reads the next switch. All operations are thread-safe.
class RuleEngine {
public:
    virtual ~RuleEngine() = default;
    /// Every rule, by name.
    virtual std::vector<RuleState> get_rules() const = 0;
    /// Enables or disables the rule; false when no rule has that name. Disabling a hold rule
    /// releases what it holds; enabling one while its switch is closed switches its target on.
    virtual bool set_enabled(const std::string& name, bool enabled) = 0;
    /// Disables every rule (releasing what hold rules hold).
    virtual void disable_all() = 0;
    /// How often an enabled rule has acted (a pulse asked for, a hold switched) so far.
    virtual uint64_t get_firings() const = 0;
    /// Sets the rule called `name` (replacing one of that name), enabled at once: `target` acts
    /// on the switch at `switch_address` (called `switch_name`). A hold target that is held
    /// by the rule it replaces is released first. The rule document's rules on the same output
    /// step aside while it lasts (one info line each way).
    virtual void set_rule(const std::string& name, const std::string& switch_name,
                          uint8_t switch_address, const RuleTarget& target) = 0;
    /// Removes the rule called `name`, releasing what it holds; false when there is none.
    virtual bool remove_rule(const std::string& name) = 0;
    /// While `owner` is not empty, every rule of the rule document steps aside for it, whatever
    /// it drives (its stepped_aside_for is `owner`): a client that rules the machine itself
    /// (MPF over LISY, whose tilt must stop every kick). Empty: they come back.
    virtual void set_document_rules_owner(const std::string& owner) = 0;
};

/// Reads the rule document, checks every name it uses against both drivers, and starts the
/// rules: from then on the engine observes the input driver's switch changes. Throws
/// config::ConfigError for a fault (naming "rule_config.json", the rule and the key), the JSON
/// library's parse error for a stream without JSON. The outputs of rules that hang on the I2C
/// bus are switched by a thread of the engine's (the scanner never waits for the bus), at
/// SCHED_FIFO `bus_priority` when that is above 0 and granted (one below the scanner's).
std::shared_ptr<RuleEngine> get_RuleEngine(
    std::istream& rule_config, const std::shared_ptr<input::InputDriver>& input_driver,
    const std::shared_ptr<output::OutputDriver>& output_driver, int bus_priority,
    utility::Log& log);

/// Reads the rule document and checks it as get_RuleEngine does, throwing what it throws, but
/// sets up no rule: for a check of the machine, where a switch closed at start must not fire a
/// coil. The document's unknown keys are said to `log`, as get_RuleEngine says them.
void check_rules(std::istream& rule_config, const input::InputDriver& input_driver,
                 const output::OutputDriver& output_driver, utility::Log& log);

}  // namespace tiltor_driver::rules

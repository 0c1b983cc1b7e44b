#pragma once
// Carries out the switch rules on the scanning thread, in the pass that accepted the change, as
// a hardware rule does on a controller: a pulse rule's coil on a Pi line is energised before the
// scanner reads the next switch (the pulse's end, its rest and merged requests stay with the
// coil's pulser), a hold rule's relay or lamp follows the switch. An output on the I2C bus is
// handed to the engine's output worker instead, so the scanner never waits for a transfer. Its lock
// has priority inheritance, is held by other threads only to read or change the rules, and never
// across a bus transfer. Leaves held outputs as they are when destroyed (the owner switches
// outputs to their safe state).

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rules/RuleEngine.h"
#include "rules/detail/RuleAction.h"
#include "rules/detail/RuleOutputWorker.h"
#include "tiltor/input/SwitchObserver.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::rules::detail {

struct Rule {
    RuleState state;
    uint8_t address;                                    // of the switch
    std::shared_ptr<output::items::Solenoid> solenoid;  // a pulse rule's coil
    std::chrono::milliseconds pulse_length{0};          // 0: the coil's own
    HoldTarget hold;                                    // a hold rule's target
    bool holding = false;
    bool set_at_run_time = false;  // not from the rule document

    /// Enabled, and not stepped aside for another rule.
    bool acts() const { return state.enabled && state.stepped_aside_for.empty(); }
    bool drives_same_output(const Rule& other) const;
};

class RuleEngine : public rules::RuleEngine {
public:
    /// Every switch taken as open until adopt(). The output worker runs at SCHED_FIFO
    /// `bus_priority` when that is above 0.
    /// Reports to `log`, which must outlive it.
    RuleEngine(std::vector<Rule> rules, int bus_priority, utility::Log& log);
    /// The switches closed when the rules start, by matrix address, read after the engine began
    /// observing: a switch whose change was observed meanwhile keeps that. Enabled hold rules
    /// follow. Call once, before the engine is shared.
    void adopt(const std::array<bool, 64>& closed_now);

    std::vector<RuleState> get_rules() const override;
    bool set_enabled(const std::string& name, bool enabled) override;
    void disable_all() override;
    uint64_t get_firings() const override { return firings.load(std::memory_order_relaxed); }
    void set_rule(const std::string& name, const std::string& switch_name, uint8_t switch_address,
                  const RuleTarget& target) override;
    bool remove_rule(const std::string& name) override;
    void set_document_rules_owner(const std::string& owner) override;
    // Every change returns once what it switched on the bus has been switched.

    /// An accepted change: the enabled rules of that switch act now. Scanning thread.
    void switch_changed(uint8_t address, bool closed);

private:
    /// What step_aside() has to say goes to `held`.
    void replace_rule(const std::string& name, const std::string& switch_name,
                      uint8_t switch_address, const RuleTarget& target, utility::Log& held);
    /// Switches a hold rule's target; the caller holds the mutex.
    void hold(Rule& rule, bool on);
    /// At once on a Pi line, through the output worker on the bus; the caller holds the mutex.
    void act(const RuleAction& action);
    /// Document rules step aside for their owner, else for the run-time rules on their
    /// outputs, and come back when those go; the caller holds the mutex. The lines that say so
    /// go to `held`, for the caller to pass on once it has let go of the mutex.
    void step_aside(utility::Log& held);

    utility::Log& log;
    RuleOutputWorker bus;
    mutable utility::PriorityMutex mutex;  // guards the rules' state and `closed`
    std::map<std::string, Rule> rules;
    std::array<bool, 64> closed{};
    std::array<bool, 64> observed{};  // a change of the switch was observed
    std::atomic<uint64_t> firings{0};
    std::string document_owner;  // guarded by the mutex
    std::string former_owner;
};

/// Hands the scanner's accepted changes to a rule engine for as long as the engine lives; the
/// input driver keeps this, not the engine.
class RuleTrigger : public input::SwitchObserver {
public:
    explicit RuleTrigger(std::weak_ptr<RuleEngine> engine) : engine(std::move(engine)) {}
    void switch_changed(const input::Event& change) override;

private:
    const std::weak_ptr<RuleEngine> engine;
};

}  // namespace tiltor_driver::rules::detail

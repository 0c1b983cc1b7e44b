#pragma once
// Carries out the switch rules on the scanning thread, in the pass that accepted the change, as
// a hardware rule does on a controller: a pulse rule's coil is energised before the scanner
// reads the next switch (the pulse's end, its rest and merged requests stay with the coil's
// pulser), a hold rule's relay or lamp follows the switch. Its lock has priority inheritance and
// is held by other threads only to read or change the rules. Leaves held outputs as they are
// when destroyed (the owner switches outputs to their safe state).

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "input/SwitchObserver.h"
#include "output/items/Flipper.h"
#include "output/items/Lamp.h"
#include "output/items/Solenoid.h"
#include "rules/RuleEngine.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::rules::detail {

/// What a hold rule switches: a flipper relay or a lamp.
struct HoldTarget {
    std::shared_ptr<output::items::Flipper> flipper;
    std::shared_ptr<output::items::Lamp> lamp;
    void set(bool on) const;
};

struct Rule {
    RuleState state;
    uint8_t address;                                    // of the switch
    std::shared_ptr<output::items::Solenoid> solenoid;  // a pulse rule's coil
    std::chrono::milliseconds pulse_length{0};          // 0: the coil's own
    HoldTarget hold;                                    // a hold rule's target
    bool holding = false;
};

class RuleEngine : public rules::RuleEngine {
public:
    /// Every switch taken as open until adopt().
    explicit RuleEngine(std::vector<Rule> rules);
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

    /// An accepted change: the enabled rules of that switch act now. Scanning thread.
    void switch_changed(uint8_t address, bool closed);

private:
    /// Switches a hold rule's target; the caller holds the mutex.
    static void hold(Rule& rule, bool on);

    mutable utility::PriorityMutex mutex;  // guards the rules' state and `closed`
    std::map<std::string, Rule> rules;
    std::array<bool, 64> closed{};
    std::array<bool, 64> observed{};  // a change of the switch was observed
    std::atomic<uint64_t> firings{0};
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

#pragma once
// Owns the rule thread, from construction to destruction: it takes the scanner's accepted
// changes from the change queue and carries out the enabled rules of that switch. The
// destructor wakes and joins it; it leaves held outputs as they are (the owner switches
// outputs to their safe state).

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output/items/Flipper.h"
#include "output/items/Lamp.h"
#include "output/items/Solenoid.h"
#include "rules/RuleEngine.h"
#include "rules/detail/ChangeQueue.h"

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
    HoldTarget hold;                                    // a hold rule's target
    bool holding = false;
};

class RuleEngine : public rules::RuleEngine {
public:
    /// `closed`: the switches closed now, by matrix address. Starts the rule thread.
    RuleEngine(std::vector<Rule> rules, std::shared_ptr<ChangeQueue> changes,
               std::array<bool, 64> closed);
    ~RuleEngine() override;

    std::vector<RuleState> get_rules() const override;
    bool set_enabled(const std::string& name, bool enabled) override;
    void disable_all() override;

private:
    void run();
    void apply(const Change& change);
    /// Switches a hold rule's target; the caller holds the mutex.
    static void hold(Rule& rule, bool on);

    mutable std::mutex mutex;  // guards the rules' state and `closed`
    std::map<std::string, Rule> rules;
    std::array<bool, 64> closed;
    const std::shared_ptr<ChangeQueue> changes;
    std::atomic<bool> stopping{false};
    uint64_t reported_drops = 0;
    std::thread worker;  // last: started once everything above is set
};

}  // namespace tiltor_driver::rules::detail

/*
 * Keeps the rules and the last known state of each switch under one mutex, and turns switch
 * changes and rule changes into output actions. Changes from the scanner come in through
 * RuleTrigger; pulses and outputs off the bus are carried out on the calling thread, hold targets
 * on the bus go to the worker. The calls that change rules follow one pattern: alter the state
 * under the mutex, let go of it, pass on any log lines, then drain the worker. Draining inside the
 * lock would make the scanner wait for bus transfers.
 */
#include "rules/detail/RuleEngine.h"

#include "tiltor/utility/Log.h"
#include "utility/HeldLog.h"

namespace tiltor_driver::rules::detail {

bool Rule::drives_same_output(const Rule& other) const {
    // Items are compared by pointer, and the null checks keep two rules that both lack a coil from
    // counting as a match.
    return (solenoid && solenoid == other.solenoid) ||
           (hold.flipper && hold.flipper == other.hold.flipper) ||
           (hold.lamp && hold.lamp == other.hold.lamp);
}

RuleEngine::RuleEngine(std::vector<Rule> all, int bus_priority, utility::Log& log)
    : log(log), bus(bus_priority, log) {
    for (auto& rule : all) {
        // Copied first, because the rule that contains the name is moved in the same call.
        // emplace() keeps the earlier rule on a duplicate name, so names must be unique by now.
        const std::string name = rule.state.name;
        rules.emplace(name, std::move(rule));
    }
}

void RuleEngine::adopt(const std::array<bool, 64>& closed_now) {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        // If the reading says switch 5 is open but its closure was observed just before,
        // observed[5] is set and the closure stands; the older reading would otherwise undo it.
        for (size_t address = 0; address < closed.size(); ++address)
            if (!observed[address]) closed[address] = closed_now[address];
        for (auto& entry : rules) {
            if (entry.second.acts()) hold(entry.second, closed[entry.second.address]);
        }
    }
    bus.drain();
}

std::vector<RuleState> RuleEngine::get_rules() const {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    std::vector<RuleState> states;
    for (const auto& entry : rules) states.push_back(entry.second.state);
    return states;
}

bool RuleEngine::set_enabled(const std::string& name, bool enabled) {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        auto found = rules.find(name);
        if (found == rules.end()) return false;
        Rule& rule = found->second;
        rule.state.enabled = enabled;
        // Covers both directions: a disabled or stepped-aside rule lets go, an acting one follows
        // its switch. A pulse rule is left alone by hold(), so enabling it on a closed switch
        // fires no coil.
        hold(rule, rule.acts() && closed[rule.address]);
    }
    bus.drain();  // what the change switched has been switched when it returns
    return true;
}

void RuleEngine::disable_all() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        for (auto& entry : rules) {
            entry.second.state.enabled = false;
            hold(entry.second, false);
        }
    }
    // Nothing a rule asked for may reach an output after this returns: the caller may be about
    // to drive every output to its safe state.
    bus.drain();
}

void RuleEngine::hold(Rule& rule, bool on) {
    if (!rule.hold.flipper && !rule.hold.lamp) return;  // a pulse rule holds nothing
    // Only a change of state reaches the output, so callers may state the wanted state again
    // freely. The flag records what was asked for; a target on the bus may follow a little later.
    if (rule.holding == on) return;
    rule.holding = on;
    RuleAction action;
    action.hold = rule.hold;
    action.on = on;
    act(action);
}

void RuleEngine::act(const RuleAction& action) {
    if (action.waits_for_bus()) {
        // The worker's queue allows one poster at a time; the mutex held by the caller ensures
        // that.
        bus.post(action);
    } else {
        action.carry_out();
    }
}

void RuleEngine::switch_changed(uint8_t address, bool now_closed) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    closed[address] = now_closed;
    observed[address] = true;
    for (auto& entry : rules) {
        Rule& rule = entry.second;
        if (rule.address != address || !rule.acts()) continue;
        if (rule.solenoid) {
            // A pulse rule acts on the closure alone, so an opening is neither carried out nor
            // counted. One press and release therefore adds 1 to the firings for a pulse rule and
            // 2 for a hold rule.
            if (!now_closed) continue;
            RuleAction action;
            action.pulse = rule.solenoid;
            action.length = rule.pulse_length;
            act(action);
        } else {
            hold(rule, now_closed);
        }
        firings.fetch_add(1, std::memory_order_relaxed);
    }
}

void RuleEngine::set_rule(const std::string& name, const std::string& switch_name,
                          uint8_t switch_address, const RuleTarget& target) {
    utility::HeldLog held;
    replace_rule(name, switch_name, switch_address, target, held);
    held.pass_to(log);
    bus.drain();
}

void RuleEngine::replace_rule(const std::string& name, const std::string& switch_name,
                              uint8_t switch_address, const RuleTarget& target,
                              utility::Log& held) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    const auto old = rules.find(name);
    if (old != rules.end()) {
        // Must come before the erase: the holding flag goes with the old rule, and nothing would
        // later switch its target off.
        hold(old->second, false);
        rules.erase(old);
    }
    Rule rule;
    rule.state = {name, switch_name, target.pulse ? "pulse" : "hold", "", true, ""};
    rule.set_at_run_time = true;
    rule.address = switch_address;
    rule.solenoid = target.pulse;
    rule.pulse_length = target.pulse_length;
    rule.hold = {target.hold_flipper, target.hold_lamp};
    if (target.pulse) rule.state.target = target.pulse->get_name();
    if (target.hold_flipper) rule.state.target = target.hold_flipper->get_name();
    if (target.hold_lamp) rule.state.target = target.hold_lamp->get_name();
    Rule& added = rules.emplace(name, std::move(rule)).first->second;
    // First: a document rule lets go of the output before this one takes it.
    step_aside(held);
    // A hold rule set while its switch is already closed switches its target on now, without
    // waiting for the next closure.
    hold(added, closed[switch_address]);
}

void RuleEngine::step_aside(utility::Log& held) {
    // Works out afresh what each document rule steps aside for, so it can run after any change. If
    // run-time rules "a" and "b" both drive a document rule's coil, "a" is chosen, being first in
    // the map's order. Removing "a" moves the document rule on to "b", still silent; removing "b"
    // as well leaves the driver empty and the rule acts again.
    for (auto& [name, rule] : rules) {
        if (rule.set_at_run_time) continue;
        // The owner's name, else the rule's in quotes: what it steps aside for, said as is.
        std::string driver = document_owner;
        for (const auto& [other_name, other] : rules) {
            if (driver.empty() && other.set_at_run_time && other.drives_same_output(rule))
                driver = other_name;
        }
        // An unchanged driver means no log line and no switching, as when a run-time rule is
        // replaced by one of the same name on the same output.
        if (driver == rule.state.stepped_aside_for) continue;
        const auto said = [&](const std::string& who) {
            return who == document_owner || who == former_owner ? who : "rule \"" + who + "\"";
        };
        if (driver.empty()) {
            TILTOR_LOG(held, info)
                << "Rule \"" << name << "\" is back: " << said(rule.state.stepped_aside_for)
                << " no longer drives " << rule.state.target;
        } else if (driver == document_owner) {
            TILTOR_LOG(held, info)
                << "Rule \"" << name << "\" steps aside while " << driver << " rules the machine";
        } else {
            TILTOR_LOG(held, info)
                << "Rule \"" << name << "\" steps aside while rule \"" << driver << "\" drives "
                << rule.state.target << " (one closure fires a coil once)";
        }
        rule.state.stepped_aside_for = driver;
        hold(rule, rule.acts() && closed[rule.address]);
    }
}

bool RuleEngine::remove_rule(const std::string& name) {
    utility::HeldLog held;
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        const auto found = rules.find(name);
        if (found == rules.end()) return false;
        // The release precedes step_aside(), so a document rule that comes back on the same target
        // with its switch closed has the last word and leaves it on.
        hold(found->second, false);
        rules.erase(found);
        step_aside(held);
    }
    held.pass_to(log);
    bus.drain();
    return true;
}

void RuleEngine::set_document_rules_owner(const std::string& owner) {
    utility::HeldLog held;
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        // Kept for the log lines only: once the owner is cleared, a returning rule still carries
        // the old owner's name, and this lets it be told from a rule's name and printed without
        // quotes.
        former_owner = document_owner;
        document_owner = owner;
        step_aside(held);
    }
    held.pass_to(log);
    bus.drain();
}

void RuleTrigger::switch_changed(const input::Event& change) {
    // The lock keeps the engine alive for the length of the call; once the engine is gone, changes
    // are ignored.
    if (auto rules = engine.lock()) rules->switch_changed(change.address, !change.released);
}

}  // namespace tiltor_driver::rules::detail

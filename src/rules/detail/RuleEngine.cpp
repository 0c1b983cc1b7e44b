#include "rules/detail/RuleEngine.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::rules::detail {

void HoldTarget::set(bool on) const {
    if (flipper) {
        on ? flipper->activate() : flipper->deactivate();
    } else {
        on ? lamp->activate() : lamp->deactivate();
    }
}

RuleEngine::RuleEngine(std::vector<Rule> all, std::shared_ptr<ChangeQueue> changes,
                       std::array<bool, 64> closed)
    : closed(closed), changes(std::move(changes)) {
    for (auto& rule : all) {
        const std::string name = rule.state.name;
        rules.emplace(name, std::move(rule));
    }
    for (auto& entry : rules) {
        if (entry.second.state.enabled) hold(entry.second, this->closed[entry.second.address]);
    }
    worker = std::thread([this] { run(); });
}

RuleEngine::~RuleEngine() {
    stopping = true;
    changes->wake();
    worker.join();
}

std::vector<RuleState> RuleEngine::get_rules() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<RuleState> states;
    for (const auto& entry : rules) states.push_back(entry.second.state);
    return states;
}

bool RuleEngine::set_enabled(const std::string& name, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = rules.find(name);
    if (found == rules.end()) return false;
    Rule& rule = found->second;
    rule.state.enabled = enabled;
    hold(rule, enabled && closed[rule.address]);
    return true;
}

void RuleEngine::disable_all() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : rules) {
        entry.second.state.enabled = false;
        hold(entry.second, false);
    }
}

void RuleEngine::hold(Rule& rule, bool on) {
    if (!rule.hold.flipper && !rule.hold.lamp) return;  // a pulse rule holds nothing
    if (rule.holding == on) return;
    rule.holding = on;
    rule.hold.set(on);
}

void RuleEngine::run() {
    Change change{};
    while (!stopping) {
        if (changes->wait(change)) apply(change);
        const uint64_t dropped = changes->dropped();
        if (dropped != reported_drops) {
            CLOG(WARNING, utility::DRIVER_LOGGER)
                << "Switch rules missed " << dropped - reported_drops
                << " switch changes: the rule thread fell behind";
            reported_drops = dropped;
        }
    }
}

void RuleEngine::apply(const Change& change) {
    std::lock_guard<std::mutex> lock(mutex);
    closed[change.address] = change.closed;
    for (auto& entry : rules) {
        Rule& rule = entry.second;
        if (rule.address != change.address || !rule.state.enabled) continue;
        if (rule.solenoid) {
            if (change.closed) rule.solenoid->request_pulse();
        } else {
            hold(rule, change.closed);
        }
    }
}

}  // namespace tiltor_driver::rules::detail

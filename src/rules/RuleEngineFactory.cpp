/*
 * Turns the JSON rule document into checked rules and, for a running machine, into an engine that
 * observes the switches. Each entry's switch and output names are resolved against the two drivers
 * up front, so a rule carries a switch address and shared output items instead of names to look up
 * at each closure. Both entry points share this reading: one discards the result, the other builds
 * the engine, hooks it to the input driver and then hands it the current switch states.
 */
#include <set>

#include "config/Document.h"
#include "rules/RuleEngine.h"
#include "rules/detail/RuleEngine.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::rules {
namespace {

using config::Place;
using nlohmann::json;

constexpr const char* RULE_DOCUMENT = "rule_config.json";
// A key outside this list only warns: a misspelt "enabled" leaves its rule loaded but disabled.
const config::Shape RULE_SHAPE{
    {}, {{"rules", "rule", {{"name", "switch", "pulse", "hold", "enabled"}, {}}}}};

bool read_enabled(const json& entry, const Place& place) {
    // A rule without the key starts disabled and does nothing until set_enabled() turns it on.
    if (!entry.contains("enabled")) return false;
    const json& value = entry.at("enabled");
    if (!value.is_boolean()) place.fail("enabled", value.dump() + " is not true or false");
    return value.get<bool>();
}

detail::Rule read_rule(const json& entry, const Place& place, const input::InputDriver& input,
                       const output::OutputDriver& output) {
    detail::Rule rule;
    rule.state.name = config::text(entry, "name", place);
    rule.state.switch_name = config::text(entry, "switch", place);
    bool found = false;
    for (const auto& state : input.get_switches()) {
        if (state.name == rule.state.switch_name) {
            rule.address = state.address;
            found = true;
        }
    }
    if (!found) {
        place.fail("switch", "\"" + rule.state.switch_name + "\" names no switch of the matrix");
    }
    const bool pulse = entry.contains("pulse"), hold = entry.contains("hold");
    // Equal flags mean both keys or neither, so this one test rejects both cases.
    if (pulse == hold) place.fail("", "needs either \"pulse\" or \"hold\"");
    rule.state.action = pulse ? "pulse" : "hold";
    rule.state.target = config::text(entry, rule.state.action, place);
    const std::string quoted = "\"" + rule.state.target + "\"";
    if (pulse) {
        auto solenoid = output.get_solenoid(rule.state.target);
        if (!solenoid) place.fail("pulse", quoted + " names no solenoid");
        rule.solenoid = *solenoid;
    } else if (auto flipper = output.get_flipper(rule.state.target)) {
        rule.hold.flipper = *flipper;
    } else if (auto lamp = output.get_lamp(rule.state.target)) {
        rule.hold.lamp = *lamp;
    } else {
        place.fail("hold", quoted + " names no flipper relay or lamp");
    }
    rule.state.enabled = read_enabled(entry, place);
    return rule;
}

std::vector<detail::Rule> read_rules(std::istream& rule_config, const input::InputDriver& input,
                                     const output::OutputDriver& output, utility::Log& log) {
    const json document = config::read_document(rule_config, RULE_DOCUMENT);
    for (const auto& line : config::unknown_keys(document, RULE_SHAPE, RULE_DOCUMENT))
        TILTOR_LOG(log, warning) << line;
    const json& entries = config::array(document, "rules", {RULE_DOCUMENT, ""});
    std::vector<detail::Rule> rules;
    std::set<std::string> names;
    for (size_t index = 0; index < entries.size(); ++index) {
        const Place place{RULE_DOCUMENT, config::describe_item("rule", entries[index], index)};
        rules.push_back(read_rule(entries[index], place, input, output));
        // With two entries called "left", the second insert fails and the fault is raised for the
        // entry at index 1. The engine keys its rules by name, so a duplicate let through here
        // would be dropped there without a word.
        if (!names.insert(rules.back().state.name).second) {
            place.fail("name", "is given to an earlier rule");
        }
    }
    return rules;
}

}  // namespace

void check_rules(std::istream& rule_config, const input::InputDriver& input_driver,
                 const output::OutputDriver& output_driver, utility::Log& log) {
    read_rules(rule_config, input_driver, output_driver, log);
}

std::shared_ptr<RuleEngine> get_RuleEngine(
    std::istream& rule_config, const std::shared_ptr<input::InputDriver>& input_driver,
    const std::shared_ptr<output::OutputDriver>& output_driver, int bus_priority,
    utility::Log& log) {
    // A fault throws here, before the observer is set, so a bad document leaves the input driver
    // as it was.
    std::vector<detail::Rule> rules = read_rules(rule_config, *input_driver, *output_driver, log);
    // Observe first, then read the state: the engine keeps what it observed meanwhile and takes
    // the reading for every other switch, so no change is missed nor undone.
    auto engine = std::make_shared<detail::RuleEngine>(std::move(rules), bus_priority, log);
    input_driver->set_switch_observer(std::make_shared<detail::RuleTrigger>(engine));
    std::array<bool, 64> closed{};
    for (const auto& state : input_driver->get_switches()) closed[state.address] = state.closed;
    engine->adopt(closed);
    return engine;
}

}  // namespace tiltor_driver::rules

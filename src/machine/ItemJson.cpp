/*
 * Writes each type of item as JSON through its own overload of item_json, with the view choosing
 * the keys. The items are only read. nlohmann::json sorts an object's keys, so the order in the
 * braces is not the order written.
 */
#include "machine/ItemJson.h"

namespace tiltor_driver::machine {

using nlohmann::json;

json item_json(const output::items::SwitchedOutput& item, View view, bool held_low) {
    // The panel ignores `held_low`: an activated lamp on a held board is "on": true here, but
    // "activated": false below.
    if (view == View::panel) return {{"name", item.get_name()}, {"on", item.is_activated()}};
    return {{"name", item.get_name()}, {"activated", item.is_activated() && !held_low}};
}

json item_json(const output::items::Solenoid& solenoid, View view) {
    switch (view) {
        case View::listing:
            return {{"name", solenoid.get_name()}};
        case View::one:
            return {{"name", solenoid.get_name()},
                    {"busy", solenoid.is_busy()},
                    {"milliseconds", solenoid.pulse_length().count()}};
        case View::panel:
            // Leaves the switch for the return after it, which also gives the function a value on
            // every path.
            break;
    }
    return {{"name", solenoid.get_name()}, {"on", solenoid.is_busy()}};
}

json item_json(const output::items::Sound& sound, View view) {
    if (view == View::panel) return {{"name", sound.get_name()}, {"on", sound.is_playing()}};
    json element = {{"name", sound.get_name()}, {"id", sound.get_id()}};
    if (view == View::one) element["playing"] = sound.is_playing();
    return element;
}

json item_json(const output::items::Display& display, View view, bool lit) {
    json element = {{"number", display.get_number()},
                    {"content", display.get_shown()},
                    {"digits", display.get_digits()}};
    if (view == View::panel) element["lit"] = lit;
    return element;
}

json item_json(const input::SwitchState& state) {
    return {{"address", state.address}, {"closed", state.closed}, {"name", state.name}};
}

json item_json(const rules::RuleState& rule, View view) {
    // The panel gets fixed keys, with stepped_aside_for present even when empty; the other views
    // leave it out then.
    if (view == View::panel) {
        return {{"name", rule.name},       {"switch", rule.switch_name},
                {"action", rule.action},   {"target", rule.target},
                {"enabled", rule.enabled}, {"stepped_aside_for", rule.stepped_aside_for}};
    }
    // The action itself serves as a key: "pulse" on target "a" is written as "pulse": "a".
    json element = {{"enabled", rule.enabled},
                    {"name", rule.name},
                    {"switch", rule.switch_name},
                    {rule.action, rule.target}};
    if (!rule.stepped_aside_for.empty()) element["stepped_aside_for"] = rule.stepped_aside_for;
    return element;
}

}  // namespace tiltor_driver::machine

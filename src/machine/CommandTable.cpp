/*
 * Takes a command from its kind to the one function that handles it, which finds the item, picks
 * the action and calls the output, input or rule object. A handler returns JSON, null when there
 * is nothing to tell, or throws NotDone, which carry_out turns into a Reply with the error's code
 * and text. In the handlers of named items an empty item name generally asks for the whole kind.
 * Actions that would switch an output on ask bus_fault first, while those that switch one off go
 * ahead during a fault.
 */
#include "machine/CommandTable.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "machine/ItemJson.h"
#include "machine/SimulationCommands.h"
#include "machine/Values.h"

namespace tiltor_driver::machine {
namespace {

using nlohmann::json;

// Item names are quoted in the messages; the action message names the plural type.
[[noreturn]] void no_item(const std::string& kind, const std::string& name) {
    throw NotDone(Reply::Code::no_such_item, "No " + kind + " with name \"" + name + "\"!");
}

[[noreturn]] void no_action(const std::string& action, const std::string& type) {
    throw NotDone(Reply::Code::no_such_action,
                  "No action with name \"" + action + "\" on " + type + "!");
}

// The item a lookup found, or the not-found error naming its kind.
template <typename Item>
std::shared_ptr<Item> found(const boost::optional<std::shared_ptr<Item>>& item,
                            const std::string& kind, const std::string& name) {
    // no_item never returns, so the dereference below is reached only with an item present. The
    // shared pointer is copied out, which keeps the item alive for as long as the handler uses it.
    if (!item) no_item(kind, name);
    return *item;
}

// {"<type>":[...]}: each element described by `describe`.
template <typename Element, typename Describe>
json listing(const std::string& type, const std::vector<Element>& elements, Describe describe) {
    // Made an array from the start: a default json is null, and a kind without elements would then
    // be written as null instead of [].
    json described = json::array();
    for (const auto& each : elements) described.push_back(describe(each));
    // A list holding one pair whose first element is a string becomes a JSON object, not a nested
    // array.
    return {{type, described}};
}

// Nothing can be switched on once the board holds every output low: "done" would be a lie.
// Switching off is done: the output is off. `what`: "The lamp \"a\"".
void refuse_on_fault(const std::string& what, const MachineParts& parts) {
    // For lamp "a" the message begins: The lamp "a" cannot be driven: every output is held low
    // since a fault on, followed by the bus's name and its fault in brackets.
    const std::string fault = bus_fault(parts);
    if (!fault.empty()) throw NotDone(Reply::Code::fault, what + " cannot be driven: " + fault);
}

std::string the(const std::string& kind, const std::string& name) {
    return "The " + kind + " \"" + name + "\"";
}

// Lamps and flipper relays: list them all, tell one, or switch one. The whole list is fetched
// only for a listing: a command on one item copies no other.
template <typename Item>
json switched(
    const Command& command, const char* type, const char* kind, const MachineParts& parts,
    std::vector<std::shared_ptr<Item>> (output::OutputDriver::*all)() const,
    boost::optional<std::shared_ptr<Item>> (output::OutputDriver::*one)(const std::string&) const) {
    // The member pointers `all` and `one` are called on this driver, so one body serves both lamps
    // and flipper relays, and the commands of the two cannot drift apart.
    const auto& output = *parts.drivers.output;
    if (command.item.empty()) {
        const auto items = (output.*all)();
        // Read once for the whole list, so that every element is told by the same answer and the
        // bus statistics are not fetched again for each item.
        const std::string fault = bus_fault(parts);
        return listing(type, items, [&](const auto& item) {
            return item_json(*item, View::listing, !fault.empty());
        });
    }
    const auto item = found((output.*one)(command.item), kind, command.item);
    if (command.action == "activate") {
        refuse_on_fault(the(kind, command.item), parts);
        item->activate();
    } else if (command.action == "deactivate") {
        item->deactivate();
    } else if (command.action == "set" && (command.value == "on" || command.value == "off")) {
        // Only "on" is refused during a fault; "off" is still posted.
        if (command.value == "on") refuse_on_fault(the(kind, command.item), parts);
        item->post(command.value == "on");  // answered before the bus has written it
    } else if (command.action == "state") {
        return item_json(*item, View::one, !bus_fault(parts).empty());
    } else {
        // A "set" whose value is neither "on" nor "off" lands here too, so it is answered as an
        // unknown action, not as a bad value.
        no_action(command.action, type);
    }
    // A null pointer becomes JSON null: the reply is "done" without data.
    return nullptr;
}

json lamps(const Command& command, const MachineParts& parts) {
    return switched(command, "lamps", "lamp", parts, &output::OutputDriver::get_lamps,
                    &output::OutputDriver::get_lamp);
}

json flippers(const Command& command, const MachineParts& parts) {
    return switched(command, "flippers", "flipper", parts, &output::OutputDriver::get_flippers,
                    &output::OutputDriver::get_flipper);
}

json solenoids(const Command& command, const MachineParts& parts) {
    const auto& output = *parts.drivers.output;
    if (command.item.empty()) {
        return listing("solenoids", output.get_solenoids(),
                       [](const auto& solenoid) { return item_json(*solenoid, View::listing); });
    }
    const auto solenoid = found(output.get_solenoid(command.item), "solenoid", command.item);
    const std::string& action = command.action;
    // Both ways of firing the coil are refused before it is touched; release, rest and state go on
    // working during a fault.
    if (action == "trigger" || action == "pulse")
        refuse_on_fault(the("solenoid", command.item), parts);
    if (action == "trigger") {
        solenoid->trigger();
    } else if (action == "pulse" && command.value.empty()) {
        // Without a value no length is passed. This branch must stay ahead of the next one, or an
        // empty string would be read as a number of milliseconds.
        solenoid->request_pulse();
    } else if (action == "pulse") {
        solenoid->request_pulse(milliseconds(command.value));  // never longer than its own
    } else if (action == "release") {
        solenoid->release();
    } else if (action == "rest") {
        solenoid->set_minimum_rest(milliseconds(command.value));
    } else if (action == "state") {
        // In this view the answer also holds busy and the pulse length, which the listing leaves
        // out.
        return item_json(*solenoid, View::one);
    } else {
        no_action(action, "solenoids");
    }
    return nullptr;
}

json sounds(const Command& command, const MachineParts& parts) {
    const auto& output = *parts.drivers.output;
    if (command.item.empty()) {
        return listing("sounds", output.get_sounds(),
                       [](const auto& sound) { return item_json(*sound, View::listing); });
    }
    const auto sound = found(output.get_sound(command.item), "sound", command.item);
    if (command.action == "play") {
        refuse_on_fault(the("sound", command.item), parts);
        sound->play();
    } else if (command.action == "stop") {
        // Needs no fault check, as it only silences.
        sound->stop();
    } else if (command.action == "state") {
        return item_json(*sound, View::one);
    } else {
        no_action(command.action, "sounds");
    }
    return nullptr;
}

// Digits and blanks, from the left, at most the display's digits: what a BCD display can show.
std::string display_text(const std::string& text, unsigned digits) {
    // With 6 digits, "12 34" passes, while "12a" or a text of seven characters is refused. A
    // shorter text passes at its own length; nothing is padded here.
    if (text.size() > digits || text.find_first_not_of("0123456789 ") != std::string::npos) {
        throw NotDone(Reply::Code::bad_value, "Text \"" + text + "\" is not up to " +
                                                  std::to_string(digits) +
                                                  " digits and spaces (all a BCD display shows)");
    }
    std::string content = text;
    // Blanks are swapped for the display's own BLANK value only after the check, which knows a
    // blank as ' '.
    for (char& c : content) c = c == ' ' ? output::items::Display::BLANK : c;
    return content;
}

json displays(const Command& command, const MachineParts& parts) {
    const auto& output = *parts.drivers.output;
    if (command.item.empty()) {
        return listing("displays", output.get_displays(), [](const auto& display) {
            // The last argument counts only in the panel's view, so this false is never written.
            return item_json(*display, View::listing, false);
        });
    }
    boost::optional<std::shared_ptr<output::items::Display>> display;
    // Numbers past a byte name no display; they must not wrap onto one.
    const long long number = leading_integer(command.item);
    // Cast to a byte, 257 would become 1 and reach display 1. The range test comes first and
    // leaves `display` empty, so 0, 257 and a number no display has all get the same "No display"
    // answer.
    if (number >= 1 && number <= 255) display = output.get_display(static_cast<uint8_t>(number));
    if (!display) {
        throw NotDone(Reply::Code::no_such_item,
                      "No display with number \"" + command.item + "\"!");
    }
    if (command.action == "write_text") {
        // Checked before the text, so during a fault even a text that does not fit is answered
        // with the fault.
        refuse_on_fault(the("display", command.item), parts);
        (*display)->write_content(display_text(command.value, (*display)->get_digits()));
        return nullptr;
    }
    // Unlike the other outputs, a display has no "state" action; its content is told by the
    // listing.
    if (command.action != "write_score") {
        throw NotDone(Reply::Code::no_such_action,
                      "No action with name \"" + command.action +
                          "\" on displays! Displays know only write_score and write_text.");
    }
    // The score is read before the fault check, so whatever score() throws about the value comes
    // ahead of the fault. write_text does it the other way round.
    const unsigned int value = score(command.value);
    refuse_on_fault(the("display", command.item), parts);
    (*display)->write_score(value);
    return nullptr;
}

json switches(const Command& command, const MachineParts& parts) {
    // A copy taken once: the listing, the look-up and the state answered below all come from the
    // same reading. The iterator found below points into it.
    const auto all = parts.drivers.input->get_switches();
    const auto written = [](const input::SwitchState& state) { return item_json(state); };
    if (command.item.empty()) return listing("switches", all, written);
    // Within this function the name hides the template `found`, which works on optionals and is
    // not used here.
    const auto found = std::find_if(all.begin(), all.end(), [&](const input::SwitchState& each) {
        return each.name == command.item;
    });
    if (found == all.end()) no_item("switch", command.item);
    if (command.action == "press" || command.action == "toggle") {
        press_switch(*found, command.action == "toggle", parts);
        return nullptr;
    }
    // A switch is read by naming it without an action; there is no "state" action as lamps and
    // solenoids have, so that word is refused here.
    if (!command.action.empty()) no_action(command.action, "switches");
    return item_json(*found);
}

// {"switch": <name>, "pulse": <solenoid>, "milliseconds": <n>} or {"switch": <name>, "hold":
// <flipper relay or lamp>}.
void set_rule(const std::string& name, const std::string& value, const MachineParts& parts) {
    // Reads the rule's text, then looks up the switch, then the target, and touches the rule
    // engine last.
    json rule;
    try {
        rule = json::parse(value);
        // at() throws when the key is missing, and so does parse on broken text. The exception
        // thrown here needs no text, since the handler below writes one message for all of these
        // cases.
        if (!rule.is_object() || !rule.at("switch").is_string()) throw std::invalid_argument("");
    } catch (const std::exception&) {
        throw NotDone(Reply::Code::bad_value,
                      "Rule \"" + value +
                          "\" is not {\"switch\": <name>, \"pulse\": <solenoid>} or "
                          "{\"switch\": <name>, \"hold\": <flipper relay or lamp>}");
    }
    const auto& output = *parts.drivers.output;
    // Converts without throwing, because the check above has made sure it is a string.
    const std::string switch_name = rule.at("switch");
    const auto all = parts.drivers.input->get_switches();
    const auto closing = std::find_if(all.begin(), all.end(), [&](const input::SwitchState& each) {
        return each.name == switch_name;
    });
    if (closing == all.end()) no_item("switch", switch_name);
    rules::RuleTarget target;
    // "pulse" is looked at first, so a rule naming both a pulse and a hold pulses. contains()
    // comes before operator[], which would add a missing key to the object.
    if (rule.contains("pulse") && rule["pulse"].is_string()) {
        const std::string solenoid = rule["pulse"];
        target.pulse = found(output.get_solenoid(solenoid), "solenoid", solenoid);
        // milliseconds() takes text, so the JSON number is written out again: 30 becomes "30".
        // Without the key, pulse_length keeps the value it has in a fresh RuleTarget.
        if (rule.contains("milliseconds"))
            target.pulse_length = milliseconds(rule["milliseconds"].dump());
    } else if (rule.contains("hold") && rule["hold"].is_string()) {
        const std::string held = rule["hold"];
        // Flipper relays are tried before lamps, so a name that both have means the relay.
        if (const auto flipper = output.get_flipper(held)) {
            target.hold_flipper = *flipper;
        } else {
            // Neither look-up knew the name when this one fails, hence the error names both kinds.
            target.hold_lamp = found(output.get_lamp(held), "flipper relay or lamp", held);
        }
    } else {
        throw NotDone(Reply::Code::bad_value,
                      "Rule \"" + value + "\" names nothing to pulse or hold");
    }
    // Reached only when the switch and the target were found, so a refused command leaves the
    // existing rules as they were.
    parts.rules->set_rule(name, switch_name, closing->address, target);
}

json rules(const Command& command, const MachineParts& parts) {
    // Must come before the listing below, since this action also carries no item name.
    if (command.item.empty() && command.action == "stand_aside" && parts.rules) {
        // The rule document's rules step aside for the client named (none: they come back).
        parts.rules->set_document_rules_owner(command.value);
        return nullptr;
    }
    // Without a rule engine the list is empty: the listing answers {"rules":[]}, and any named
    // rule is answered as not found.
    const auto all = parts.rules ? parts.rules->get_rules() : std::vector<rules::RuleState>{};
    if (command.item.empty()) {
        return listing("rules", all,
                       [](const rules::RuleState& rule) { return item_json(rule, View::listing); });
    }
    // Handled before the check that the rule exists, because this is how a new one comes into
    // being.
    if (command.action == "set" && parts.rules) {
        set_rule(command.item, command.value, parts);
        return nullptr;
    }
    if (std::none_of(all.begin(), all.end(),
                     [&](const rules::RuleState& rule) { return rule.name == command.item; })) {
        no_item("rule", command.item);
    }
    if (command.action == "remove") {
        parts.rules->remove_rule(command.item);
    } else if (command.action == "enable" || command.action == "disable") {
        // Both actions share one call: the comparison gives true for "enable" and false for
        // "disable".
        parts.rules->set_enabled(command.item, command.action == "enable");
    } else {
        no_action(command.action, "rules");
    }
    return nullptr;
}

// What concerns every output at once, and the watchdog.
json machine(const Command& command, const MachineParts& parts) {
    const auto& output = *parts.drivers.output;
    const std::string& action = command.action;
    if (action == "activate") {
        // Asked once for both groups, before either is switched on, so that a fault never leaves
        // the displays lit and the relays refused.
        refuse_on_fault("The displays and flipper relays", parts);
        output.activate_displays();
        output.activate_all_flipper_relays();
    } else if (action == "deactivate") {
        output.deactivate_displays();
        output.deactivate_all_lamps();
        output.deactivate_all_flipper_relays();
    } else if (action == "all_off") {
        // Goes further than "deactivate" by also releasing each solenoid and stopping each sound,
        // but leaves the displays as they are.
        output.deactivate_all_lamps();
        output.deactivate_all_flipper_relays();
        for (const auto& solenoid : output.get_solenoids()) solenoid->release();
        for (const auto& sound : output.get_sounds()) sound->stop();
    } else if (action == "watchdog") {
        // With no watchdog started this does nothing and is still answered "done", so a client may
        // send it without knowing.
        if (parts.watchdog) parts.watchdog->feed();
    } else {
        no_action(action, "machine");
    }
    return nullptr;
}

using Carry = std::function<json(const Command&, const MachineParts&)>;

// A row of the table below: the handler and whether is_item_kind admits it.
struct Kind {
    Carry carry;
    bool of_items;  // reached by name from the front ends; else the machine's or the simulation's
};

// The table is a static local, so it is built once, at the first call, and C++ makes that safe
// between threads. It is const afterwards, so look-ups need no lock. A new kind needs a handler
// above and a row here.
const std::map<std::string, Kind>& kinds() {
    static const std::map<std::string, Kind> table = {
        {"solenoids", {solenoids, true}},
        {"lamps", {lamps, true}},
        {"sounds", {sounds, true}},
        {"displays", {displays, true}},
        {"flippers", {flippers, true}},
        {"switches", {switches, true}},
        {"rules", {rules, true}},
        {"machine", {machine, false}},
        {"simulated_pins", {simulated_pins, false}},
        {"simulated_switches", {simulated_switches, false}},
        {"simulated_wires", {simulated_wires, false}},
        {"simulated_expanders", {simulated_expanders, false}},
    };
    return table;
}

}  // namespace

// A board has one bus at most.
std::string bus_fault(const MachineParts& parts) {
    // Read from the board at each call, so the answer follows its present state. The text returned
    // is a clause for the caller to build on, as refuse_on_fault does; callers that need only yes
    // or no test it for being empty.
    for (const auto& bus : parts.board->bus_statistics()) {
        if (!bus.fault.empty()) {
            return "every output is held low since a fault on " + bus.name + " (" + bus.fault + ")";
        }
    }
    return "";
}

const char* code_name(Reply::Code code) {
    // No default case, so that a compiler can warn when a new code has no name here. The return
    // after the switch covers values outside the enumeration.
    switch (code) {
        case Reply::Code::done:
            return "done";
        case Reply::Code::no_such_kind:
            return "no_such_kind";
        case Reply::Code::no_such_item:
            return "no_such_item";
        case Reply::Code::no_such_action:
            return "no_such_action";
        case Reply::Code::bad_value:
            return "bad_value";
        case Reply::Code::fault:
            return "fault";
    }
    return "";
}

// False for an unknown kind as well as for "machine" and the simulated kinds, so a caller cannot
// tell these apart by this answer.
bool is_item_kind(const std::string& kind) {
    const auto found = kinds().find(kind);
    return found != kinds().end() && found->second.of_items;
}

Reply no_such_kind(const std::string& kind) {
    return {Reply::Code::no_such_kind, "No item type called " + kind, nullptr};
}

// Setting lamp "a" to "on" goes from the "lamps" row to lamps() and switched(), which finds the
// item, checks for a fault and posts true; the reply is then done, with empty text and null data.
Reply carry_out(const Command& command, const MachineParts& parts) {
    const auto kind = kinds().find(command.kind);
    if (kind == kinds().end()) return no_such_kind(command.kind);
    // Only NotDone becomes a reply. Any other exception leaves this function, so a handler must
    // throw NotDone for whatever the client should be told.
    try {
        return {Reply::Code::done, "", kind->second.carry(command, parts)};
    } catch (const NotDone& error) {
        return {error.code, error.what(), nullptr};
    }
}

}  // namespace tiltor_driver::machine

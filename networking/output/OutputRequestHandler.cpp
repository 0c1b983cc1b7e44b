/*
 * Turns the path of one HTTP request into a call on the drivers, the rules or the status, and the
 * result into a reply. handleRequest() splits the path, answers the words that concern the whole
 * machine or the server itself, and hands the rest to parseRequest(), which picks a method by item
 * type. That method returns a JSON listing, or nothing once a command is carried out, which leaves
 * the body empty. Failures travel as exceptions: an unknown type, item or action becomes a 404, a
 * malformed score a 400. The item is looked up before its action is checked.
 */
#include "networking/output/OutputRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "networking/HttpReply.h"

namespace tiltor_driver::networking {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Type, item, action and score, as in /displays/1/write_score/500.
constexpr size_t PATH_SEGMENTS = 4;

// Item names are quoted in the messages; the action message names the plural type.
[[noreturn]] void no_item(const std::string& kind, const std::string& name) {
    throw Poco::NotFoundException("No " + kind + " with name \"" + name + "\"!");
}

// The item a lookup found, or the not-found error naming its kind.
template <typename Item>
Item& found(const boost::optional<std::shared_ptr<Item>>& item, const std::string& kind,
            const std::string& name) {
    // The reference owns nothing. Callers pass a temporary optional that is gone after the call,
    // so the driver has to go on holding the item while it is used.
    if (!item) no_item(kind, name);
    return **item;
}

[[noreturn]] void no_action(const std::string& action, const std::string& type) {
    throw Poco::NotFoundException("No action with name \"" + action + "\" on " + type + "!");
}

// These two overloads let listing() take a vector of plain values, such as switch states, or of
// shared pointers, such as lamps. For a pointer the second is the more specialised and wins; it
// dereferences, so the vector must hold no null.
template <typename T>
const T& element(const T& value) {
    return value;
}
template <typename T>
const T& element(const std::shared_ptr<T>& value) {
    return *value;
}

// {"<type>":[...]}: each element described by `describe`.
template <typename Element, typename Describe>
Object listing(const std::string& type, const std::vector<Element>& elements, Describe describe) {
    // An empty vector still gives a listing, such as {"lamps":[]}, and not an error.
    Array described;
    for (const auto& each : elements) described.add(describe(element(each)));
    Object object;
    object.set(type, described);
    return object;
}

Object named(const output::items::Item& item) {
    Object element;
    element.set("name", item.get_name());
    return element;
}

Object switchable(const output::items::SwitchedOutput& item) {
    Object element = named(item);
    element.set("activated", item.is_activated());
    return element;
}

Object switch_state(const input::SwitchState& state) {
    Object element;
    element.set("address", static_cast<unsigned>(state.address));
    element.set("closed", state.closed);
    element.set("name", state.name);
    return element;
}

Object rule_state(const rules::RuleState& state) {
    Object element;
    element.set("enabled", state.enabled);
    element.set("name", state.name);
    element.set("switch", state.switch_name);
    // The action's name is itself the key and the target its value, so this key differs from rule
    // to rule.
    element.set(state.action, state.target);
    // Left out when empty, so a reader of the listing must treat the key as optional.
    if (!state.stepped_aside_for.empty()) element.set("stepped_aside_for", state.stepped_aside_for);
    return element;
}

Object display_state(const output::items::Display& display) {
    Object element;
    element.set("number", static_cast<unsigned>(display.get_number()));
    element.set("content", display.get_shown());
    element.set("digits", display.get_digits());
    return element;
}

// Lamps and flipper relays know "activate" and "deactivate".
void switch_item(output::items::SwitchedOutput& item, const std::string& action,
                 const std::string& type) {
    if (action == "activate") {
        item.activate();
    } else if (action == "deactivate") {
        item.deactivate();
    } else {
        // A missing action arrives here as an empty string, so naming a lamp without an action is
        // a 404 and does not return its state.
        no_action(action, type);
    }
}

// A lamp or a flipper relay: list them all, or switch one.
template <typename All, typename One>
boost::optional<Object> switched(const OutputRequestHandler::Command& command, const char* type,
                                 const char* kind, All all, One one) {
    if (command.item_name.empty()) {
        return listing(type, all(), switchable);
    }
    // The singular kind goes into the message for an unknown item; the plural type goes into the
    // one for an unknown action and is also the key of the listing.
    switch_item(found(one(command.item_name), kind, command.item_name), command.action, type);
    return boost::none;
}

// Base-10, leading blanks and a sign accepted, stopping at the first non-digit.
long long leading_integer(const std::string& text) { return std::stoll(text); }

constexpr unsigned long long LARGEST_SCORE = 4294967295;

// A score is written exactly or not at all: no sign, fraction, wrap or truncation.
unsigned int score_value(const std::string& text) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12a" stops before the end, "-5" and an empty text yield no number, and 4294967296 parses
    // but exceeds the limit. A number too long for 64 bits sets the error code instead of
    // wrapping.
    if (text.empty() || error != std::errc() || stop != end || value > LARGEST_SCORE) {
        throw Poco::InvalidArgumentException("Score \"" + text +
                                             "\" is not a whole number from 0 to " +
                                             std::to_string(LARGEST_SCORE));
    }
    return static_cast<unsigned int>(value);
}

}  // namespace

// The driver pointer is taken from the member because the parameter of the same name has already
// been moved from. The class must therefore declare targets before output_driver.
OutputRequestHandler::OutputRequestHandler(CommandTargets targets)
    : targets(std::move(targets)), output_driver(this->targets.output.get()) {}

std::vector<std::string> OutputRequestHandler::getPathSegments(const std::string& uri) {
    std::vector<std::string> segments;
    // Poco decodes percent-escapes and leaves the query out, so /lamps/Left%20Lamp gives "lamps"
    // and "Left Lamp".
    Poco::URI(uri).getPathSegments(segments);
    return segments;
}

void OutputRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    std::vector<std::string> segments;
    try {
        segments = getPathSegments(request.getURI());
    } catch (const Poco::SyntaxException& error) {  // a broken percent-escape
        send_error(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error);
        return;
    }
    // Pads a short path with empty strings, so that segments 0 to 3 can be read without a check:
    // /lamps becomes "lamps" and three empty ones. Segments beyond the fourth are kept but
    // ignored. References into the vector may be taken only after this, since resizing can move
    // its elements.
    segments.resize(std::max(segments.size(), PATH_SEGMENTS));
    const std::string& item_type = segments[0];
    if (item_type == "deactivate") {
        output_driver->deactivate_displays();
        output_driver->deactivate_all_lamps();
        output_driver->deactivate_all_flipper_relays();
        response.send();
        return;
    }
    if (item_type == "activate") {
        // Not the mirror image of "deactivate": no lamp is switched on here, so lamps have to be
        // activated one by one.
        output_driver->activate_displays();
        output_driver->activate_all_flipper_relays();
        response.send();
        return;
    }
    if (item_type == "watchdog") {  // a sign of life only: the factory has fed the watchdog
        response.send();
        return;
    }
    // Without a status object the request falls through to parseRequest(), which has no such route
    // and answers 404.
    if (item_type == "status" && targets.status) {
        response.setContentType("text/json");
        response.send() << targets.status->now().dump();
        return;
    }
    response.setContentType("text/json");
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    try {
        // The command runs to its end before send(), because sending commits the status line and
        // headers; an exception after that could no longer become a 404 or 400.
        Listing result = parseRequest(item_type, {segments[1], segments[2], segments[3]});
        std::ostream& body = response.send();
        if (result) result->stringify(body);
    } catch (const Poco::NotFoundException& error) {
        send_error(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, error);
    } catch (const Poco::InvalidArgumentException& error) {
        send_error(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error);
    }
}

OutputRequestHandler::Listing OutputRequestHandler::parseRequest(const std::string& item_type,
                                                                 const Command& command) {
    using Parse = Listing (OutputRequestHandler::*)(const Command&);
    // Built once on first use and only read afterwards, so concurrent requests can share it. A new
    // item type needs an entry here as well as its method.
    static const std::map<std::string, Parse> routes = {
        {"solenoids", &OutputRequestHandler::parseSolenoid},
        {"lamps", &OutputRequestHandler::parseLamp},
        {"sounds", &OutputRequestHandler::parseSound},
        {"displays", &OutputRequestHandler::parseDisplay},
        {"flippers", &OutputRequestHandler::parseFlipper},
        {"switches", &OutputRequestHandler::parseSwitch},
        {"rules", &OutputRequestHandler::parseRule},
    };
    const auto route = routes.find(item_type);
    if (route == routes.end()) throw Poco::NotFoundException("No item type called " + item_type);
    return (this->*route->second)(command);
}

OutputRequestHandler::Listing OutputRequestHandler::parseSolenoid(const Command& command) {
    const std::string& item_name = command.item_name;
    const std::string& action = command.action;
    if (item_name.empty()) return listing("solenoids", output_driver->get_solenoids(), named);
    auto& solenoid = found(output_driver->get_solenoid(item_name), "solenoid", item_name);
    // Checked before the coil is fired, so a misspelt or missing action triggers nothing.
    if (action != "trigger") no_action(action, "solenoids");
    solenoid.trigger();
    return boost::none;
}

OutputRequestHandler::Listing OutputRequestHandler::parseLamp(const Command& command) {
    // Both driver calls are wrapped in lambdas so that only the one needed runs: the whole list
    // without a name, a single lookup with one.
    return switched(
        command, "lamps", "lamp", [this] { return output_driver->get_lamps(); },
        [this](const std::string& name) { return output_driver->get_lamp(name); });
}

OutputRequestHandler::Listing OutputRequestHandler::parseSound(const Command& command) {
    const std::string& item_name = command.item_name;
    const std::string& action = command.action;
    if (item_name.empty()) {
        return listing("sounds", output_driver->get_sounds(),
                       [](const output::items::Sound& sound) {
                           Object element = named(sound);
                           element.set("id", sound.get_id());
                           return element;
                       });
    }
    auto& sound = found(output_driver->get_sound(item_name), "sound", item_name);
    if (action != "play") no_action(action, "sounds");
    sound.play();
    return boost::none;
}

OutputRequestHandler::Listing OutputRequestHandler::parseFlipper(const Command& command) {
    return switched(
        command, "flippers", "flipper", [this] { return output_driver->get_flippers(); },
        [this](const std::string& name) { return output_driver->get_flipper(name); });
}

OutputRequestHandler::Listing OutputRequestHandler::parseDisplay(const Command& command) {
    const std::string& item_name = command.item_name;
    if (item_name.empty()) return listing("displays", output_driver->get_displays(), display_state);
    boost::optional<std::shared_ptr<output::items::Display>> display;
    try {
        // Numbers past a byte name no display; they must not wrap onto one.
        const long long number = leading_integer(item_name);
        // Without this check 257 would be cast to 1 and write to the wrong display.
        if (number >= 1 && number <= 255)
            display = output_driver->get_display(static_cast<uint8_t>(number));
    } catch (const std::logic_error&) {
        // Not a number at all: no display is filed under it.
    }
    // Text that is no number, a number out of range and a number no display has all end in this
    // one reply.
    if (!display) throw Poco::NotFoundException("No display with number \"" + item_name + "\"!");
    if (command.action != "write_score") {
        throw Poco::NotFoundException("No action with name \"" + command.action +
                                      "\" on displays! Displays know only write_score.");
    }
    // Parsed before the display is touched: a bad score throws and leaves the shown content as it
    // was.
    const auto value = score_value(command.score);
    (*display)->write_score(value);
    return boost::none;
}

OutputRequestHandler::Listing OutputRequestHandler::parseSwitch(const Command& command) {
    const std::string& item_name = command.item_name;
    const std::string& action = command.action;
    // One copy serves both the listing and the search, so the iterator found below stays valid
    // until its state is returned.
    const auto switches = targets.input->get_switches();
    if (item_name.empty()) return listing("switches", switches, switch_state);
    const auto found =
        std::find_if(switches.begin(), switches.end(),
                     [&](const input::SwitchState& s) { return s.name == item_name; });
    if (found == switches.end()) no_item("switch", item_name);
    // Switches can only be read, so whatever action is given is refused. Without one, the reply is
    // the single switch object, not a list.
    if (!action.empty()) no_action(action, "switches");
    return switch_state(*found);
}

OutputRequestHandler::Listing OutputRequestHandler::parseRule(const Command& command) {
    const std::string& item_name = command.item_name;
    const std::string& action = command.action;
    // With no rule engine the list is empty: a listing gives {"rules":[]}, and a named rule fails
    // the search below, so the engine pointer is never used while null.
    const auto all = targets.rules ? targets.rules->get_rules() : std::vector<rules::RuleState>{};
    if (item_name.empty()) return listing("rules", all, rule_state);
    if (std::none_of(all.begin(), all.end(),
                     [&](const rules::RuleState& rule) { return rule.name == item_name; })) {
        no_item("rule", item_name);
    }
    if (action != "enable" && action != "disable") no_action(action, "rules");
    // Only the two accepted words get this far, so anything other than "enable" means "disable".
    targets.rules->set_enabled(item_name, action == "enable");
    return boost::none;
}

}  // namespace tiltor_driver::networking

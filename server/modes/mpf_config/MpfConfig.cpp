/*
 * Writes the hardware half of an MPF configuration as YAML, built from the machine's JSON
 * documents. mpf_config reads the documents, takes coil and lamp numbers from the catalogue and
 * writes one section after another. A single Names object runs through all of them: it makes every
 * device name unique and remembers it under the document's spelling, so switches and coils must be
 * written before write_rules can refer to them. Errors travel as exceptions up to
 * print_mpf_config, which logs them and returns 1.
 */
#include "modes/mpf_config/MpfConfig.h"

#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server::mpf {
namespace {

using nlohmann::json;

json read(const std::string& path) {
    std::ifstream file(path);
    try {
        // A file that cannot be opened reads as empty input, which the parser rejects as well, so
        // one handler covers both cases and adds the path.
        return json::parse(file);
    } catch (const std::exception& error) {
        throw std::runtime_error("--mpf-config: cannot read " + path + ": " + error.what());
    }
}

// One name per item, unique within the config: a second "Left Flipper" gets "_2".
class Names {
public:
    std::string add(const std::string& prefix, const std::string& name) {
        const std::string base = prefix + mpf_name(name);
        std::string unique = base;
        // insert() both tests and reserves the name. Numbered names are reserved too: after two
        // items "Left Flipper", one called "Left Flipper 2" finds c_left_flipper_2 taken and
        // becomes c_left_flipper_2_2.
        for (int n = 2; !taken.insert(unique).second; ++n) unique = base + "_" + std::to_string(n);
        // Stored under the spelling of the document, since that is how a rule quotes its switch
        // and its target.
        given[prefix + name] = unique;
        return unique;
    }
    /// The name given to the item `name` of that prefix; empty: none.
    std::string of(const std::string& prefix, const std::string& name) const {
        // Looks up without inserting; the empty result is what tells write_rules that MPF has no
        // such device.
        const auto found = given.find(prefix + name);
        return found == given.end() ? "" : found->second;
    }

private:
    // Shared by all prefixes, so a rule, which is added without one, cannot take the name of a
    // switch or coil either.
    std::set<std::string> taken;
    std::map<std::string, std::string> given;
};

// The rule document's rules as MPF devices: a pulse rule an autofire coil, a hold rule on a
// flipper relay a flipper (a hold on a lamp has no MPF device: said in a comment).
void write_rules(const std::string& path, Names& names, std::ostream& out) {
    // The rule document is optional: without a path the config has no rule sections at all.
    if (path.empty()) return;
    const json document = read(path);
    // Collected apart because pulse and hold rules may alternate in the document, while YAML wants
    // each section's key once with all its entries below it.
    std::ostringstream autofire, flippers, left_out;
    for (const auto& rule : document.value("rules", json::array())) {
        const std::string name = rule.at("name"), switch_name = rule.at("switch");
        // A rule with both keys counts as a pulse rule; one with neither makes at() throw, which
        // ends the whole export.
        const std::string target = rule.contains("pulse") ? rule.at("pulse") : rule.at("hold");
        // Solenoids and flipper relays were both named under "c_", so either is found. A lamp was
        // named under "l_", so a rule that holds one gets an empty coil and ends up in the
        // comment.
        const std::string coil = names.of("c_", target), button = names.of("s_", switch_name);
        if (coil.empty() || button.empty()) {
            left_out << "# rule \"" << name << "\" holds " << target
                     << ", which MPF cannot drive as a flipper: left out\n";
        } else if (rule.contains("pulse")) {
            autofire << "    " << names.add("", name) << ": {coil: " << coil
                     << ", switch: " << button << "}\n";
        } else {
            flippers << "    " << names.add("", name) << ": {main_coil: " << coil
                     << ", activation_switch: " << button << "}\n";
        }
    }
    out << "\n# The rule document's rules: MPF enables them at ball start and stops them at\n"
           "# ball end and on a tilt.\n"
        << left_out.str();
    // The key is written only with entries below it, as a bare key would be a null value in YAML.
    if (!autofire.str().empty()) out << "autofire_coils:\n" << autofire.str();
    if (!flippers.str().empty()) out << "flippers:\n" << flippers.str();
}

// "start" as a word of the name ("Start Button", not "Restart Lane").
bool names_start(const std::string& name) {
    // mpf_name has already lowered the case and turned punctuation into "_": "Start Button" gives
    // the words "start" and "button", while "Restart Lane" gives "restart", which does not match.
    std::istringstream words(mpf_name(name));
    for (std::string word; std::getline(words, word, '_');)
        if (word == "start") return true;
    return false;
}

// The start button: the first switch whose name has the word start; empty: none.
std::string start_button(const json& matrix) {
    // Document order decides when several switches qualify, and the header comment of the config
    // names the one chosen.
    for (const auto& entry : matrix.at("input_matrix"))
        if (names_start(entry.at("name"))) return entry.at("name");
    return "";
}

// A solenoid's pulse: its own deactivation time, else the document's.
int pulse_ms(const json& document, const json& solenoid) {
    // A solenoid's own time wins even when it is 0; with neither value given, the pulse is 0.
    if (solenoid.contains("deactivation_time_milliseconds"))
        return solenoid.at("deactivation_time_milliseconds").get<int>();
    return document.value("deactivation_time_milliseconds", 0);
}

}  // namespace

std::string mpf_name(const std::string& name) {
    std::string result;
    for (const char c : name) {
        // The casts are needed: passing a negative char, as in UTF-8 text, to these functions is
        // undefined.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!result.empty() && result.back() != '_') {
            // Only written after a letter or digit, so a name never starts with "_" and a run of
            // other characters gives a single one: "Left - Flipper!" becomes "left_flipper" once
            // the trailing one is removed.
            result += '_';
        }
    }
    while (!result.empty() && result.back() == '_') result.pop_back();
    // A name without a usable character still needs a key; several such items are told apart by
    // the suffix from Names.
    return result.empty() ? "item" : result;
}

std::string mpf_config(const machine::Documents& documents, const std::string& lisy_host,
                       int lisy_port) {
    // All documents are parsed before any text is built, so a broken one is reported with its
    // path.
    const json matrix = read(documents.matrix), solenoids = read(documents.solenoids),
               sounds = read(documents.sounds), displays = read(documents.displays);
    // The result is dropped on purpose: lamp names come from the catalogue, and this call is there
    // for the error message with the path.
    read(documents.lamps);
    const auto numbering = machine::Machine::read_catalogue(documents);
    // The two wildcard addresses mean "listen on every interface" and are no destination to
    // connect to, so MPF is given the loopback address.
    const std::string host = lisy_host == "0.0.0.0" || lisy_host == "::" ? "127.0.0.1" : lisy_host;
    Names names;
    const std::string button = start_button(matrix);
    std::ostringstream out;
    out << "#config_version=6\n"
           "# Written by tiltor_server --mpf-config from "
        << documents.matrix << ", " << documents.solenoids << ", " << documents.lamps << ", "
        << documents.sounds << " and " << documents.displays
        << ".\n"
           "# The numbers are those tiltor's LISY front end gives: switches are matrix addresses,\n"
           "# coils the solenoids in document order from 0 and the flipper relays from 64, lights\n"
           "# the lamp document's order, displays their address minus one, sounds their ids. Add\n"
           "# new items at the end of their document: no other number moves. The lights are\n"
           "# LISY's modern lights (a frame of successive lamps per command; above half\n"
           "# brightness is on). This file is the hardware half, written anew each time: keep the\n"
           "# game (ball devices, modes, shows) in game.yaml and let config.yaml say\n"
           "# config: tiltor.yaml, game.yaml, so that every mpf command finds both. The playfield\n"
           "# below has no trough: no game starts until game.yaml adds a ball device for it.\n"
           "# For a light show, log-level: warning in tiltor's server_config.json keeps its log\n"
           "# to what went wrong.\n"
        << (button.empty()
                ? std::string("# No switch is named start: tag the start button yourself.\n")
                : "# The start button (tagged start): \"" + button +
                      "\", the first switch with the word start in its name.\n")
        << "\nhardware:\n    platform: lisy\n\n"
           "lisy:\n    connection: network\n    network_host: "
        << host << "\n    network_port: " << lisy_port
        << "\n    poll_hz: 1000  # a switch waits at most a poll for MPF: 1 ms\n\n"
           "switches:\n";
    for (const auto& entry : matrix.at("input_matrix")) {
        const std::string name = entry.at("name");
        // The tag goes by name, compared in the document's spelling rather than the MPF form.
        out << "    " << names.add("s_", name) << ": {number: " << entry.at("address").get<int>()
            << (name == button ? ", tags: start" : "") << "}\n";
    }
    out << "\ncoils:\n";
    const json& solenoid_list = solenoids.at("solenoids");
    for (size_t i = 0; i < numbering.solenoids.size(); ++i) {
        // Index i serves as coil number and as position in the document, so the catalogue's
        // solenoids have to stay in document order.
        out << "    " << names.add("c_", numbering.solenoids[i]) << ": {number: " << i
            << ", default_pulse_ms: " << pulse_ms(solenoids, solenoid_list.at(i)) << "}\n";
    }
    for (size_t i = 0; i < numbering.flippers.size(); ++i) {
        // A flipper relay is switched, not pulsed: MPF holds it for as long as it likes.
        out << "    " << names.add("c_", numbering.flippers[i])
            << ": {number: " << numbering.flipper_number(i)
            << ", default_pulse_ms: 30, default_hold_power: 1.0}\n";
    }
    out << "\nlights:\n";
    for (size_t i = 0; i < numbering.lamps.size(); ++i)
        out << "    " << names.add("l_", numbering.lamps[i]) << ": {number: " << i
            << ", subtype: light}\n";
    out << "\nsegment_displays:\n";
    for (const auto& display : displays.at("displays")) {
        // The address makes the name, so address 3 becomes display3, while the number sent over
        // LISY comes from the catalogue.
        const int address = display.at("address");
        out << "    " << names.add("display", std::to_string(address))
            << ": {number: " << machine::Catalogue::display_number(address)
            << ", size: " << display.at("digits").get<int>() << ", update_method: stack}\n";
    }
    // Has to follow the switches and coils: before them, every lookup would come back empty and
    // each rule would be left out.
    write_rules(documents.rules, names, out);
    if (!sounds.value("sounds", json::array()).empty()) {
        out << "\nhardware_sound_systems:\n    default:\n        label: tiltor\n";
    }
    out << "\nplayfields:\n    playfield:\n        default_source_device: None\n"
           "        tags: default\n";
    return out.str();
}

int print_mpf_config(const ServerSettings& settings, std::ostream& out, utility::Log& log) {
    int port = settings.lisy_port;
    if (port == 0 || port == ServerSettings::ANY_PORT) {
        // The config needs a fixed port, and neither setting gives one, so a default is written
        // and the log says which setting must match it.
        port = 5963;
        TILTOR_LOG(log, warning) << std::string("lisy-port is ") +
                                        (settings.lisy_port == 0 ? "0 (no LISY front end)"
                                                                 : "any (chosen at start)") +
                                        ": the config names port 5963; set lisy-port to 5963 in "
                                        "server_config.json so that MPF finds the machine";
    }
    try {
        // The text is complete before the first character is written, so a failure leaves no half
        // config in `out`.
        out << mpf_config(settings.documents(), settings.lisy_address, port);
    } catch (const std::exception& error) {
        TILTOR_LOG(log, error) << error.what();
        return 1;
    }
    return 0;
}

}  // namespace tiltor_driver::server::mpf

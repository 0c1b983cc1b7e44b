/*
 * Turns the pin and matrix documents into one checked configuration and claims the matrix lines on
 * the way. Unknown keys are gathered from both documents first, then the pins are read, then the
 * switches, and the first fault ends the reading with an exception. switch_matrix() later picks
 * the lines for the board out of the finished pin map.
 */
#include "input/InputConfiguration.h"

#include <map>
#include <set>

#include "config/Document.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::input {
namespace {

using config::Place;
using nlohmann::json;

constexpr const char* PIN_DOCUMENT = "input_config.json";
constexpr const char* MATRIX_DOCUMENT = "matrix_config.json";
constexpr int64_t LAST_MATRIX_ADDRESS = 63;  // 8 rows of 8 columns
const config::Shape PIN_SHAPE{
    {"data"}, {{"row", "", {{"A", "B", "C"}, {}}}, {"col", "", {{"A", "B", "C"}, {}}}}};
const config::Shape MATRIX_SHAPE{
    {"global_bounce_time"},
    {{"input_matrix", "switch", {{"name", "address", "priority", "bounce_time"}, {}}}}};

// Reads lines A, B and C of one group. The map key is the prefix plus the letter, so
// "row_address_" and "B" give "row_address_B", while claims and faults use the document's own
// group and key.
void read_lines(const json& document, const char* group, const char* prefix,
                PinController::PinMap& out, config::PinClaims& claims) {
    const json& lines = config::object(document, group, {PIN_DOCUMENT, ""});
    const Place place{PIN_DOCUMENT, group};
    for (const char* line : {"A", "B", "C"}) {
        const uint8_t pin = config::byte(lines, line, place);
        claims.claim(pin, line, place);
        out[prefix + std::string(line)] = pin;
    }
}

PinController::PinMap read_pins(const json& document, config::PinClaims& claims) {
    PinController::PinMap pins;
    read_lines(document, "row", "row_address_", pins, claims);
    read_lines(document, "col", "col_address_", pins, claims);
    const Place top{PIN_DOCUMENT, ""};
    pins["data_address"] = config::byte(document, "data", top);
    // The data line is claimed explicitly as an input; the six select lines go with claim()'s
    // default mode.
    claims.claim(pins["data_address"], "data", top, gpio::PinMode::input);
    return pins;
}

// Keeps the document's order, which becomes the scanning order. Names and addresses must both be
// unique; the first entry that breaks a rule throws, so no partial list is returned.
std::vector<SwitchSettings> read_switches(const json& document) {
    const Place top{MATRIX_DOCUMENT, ""};
    const std::chrono::milliseconds global_bounce_time(
        config::byte(document, "global_bounce_time", top));
    std::vector<SwitchSettings> switches;
    std::set<std::string> names;
    std::map<uint8_t, std::string> addresses;  // one closure must come out as one switch
    const json& entries = config::array(document, "input_matrix", top);
    for (size_t index = 0; index < entries.size(); ++index) {
        const json& entry = entries[index];
        const Place place{MATRIX_DOCUMENT, config::describe_item("switch", entry, index)};
        // Braces evaluate their items from left to right: of several faulty keys in one entry, the
        // name is reported before the address and the address before the priority.
        SwitchSettings settings{
            config::text(entry, "name", place),
            static_cast<uint8_t>(config::integer(entry, "address", place, 0, LAST_MATRIX_ADDRESS)),
            config::byte(entry, "priority", place), global_bounce_time};
        // A switch's own bounce time replaces the global one, which is required even if every
        // switch has its own.
        if (entry.contains("bounce_time")) {
            settings.bounce_time =
                std::chrono::milliseconds(config::byte(entry, "bounce_time", place));
        }
        if (!names.insert(settings.name).second)
            place.fail("name", "is given to an earlier switch");
        // emplace() leaves an existing entry alone, so on a clash `earlier` points at the switch
        // that took the address first and the message can name it. Address 10, for example, is row
        // 1, column 2, and can be given once.
        const auto [earlier, fresh] = addresses.emplace(settings.address, settings.name);
        if (!fresh) {
            place.fail("address", std::to_string(settings.address) +
                                      " is the address of switch \"" + earlier->second +
                                      "\" already: a closure there would come "
                                      "out as both; give each switch its own address");
        }
        // Moved only now: the set and the map above hold their own copies of the name.
        switches.push_back(std::move(settings));
    }
    return switches;
}

}  // namespace

InputConfiguration read_input_configuration(std::istream& input_pin_stream,
                                            std::istream& matrix_config_stream,
                                            config::PinClaims& pins, utility::Log& log) {
    InputConfiguration configuration;
    auto& warnings = configuration.warnings;
    // `warnings` refers into `configuration`, which is declared outside the try block, so the
    // handler can still say what was gathered before the throw. If the matrix document does not
    // parse, the pin document's unknown keys are said all the same.
    try {
        // Both documents' unknown keys before the first fault: a typo is often its cause.
        const json pin_document = config::read_document(input_pin_stream, PIN_DOCUMENT);
        warnings = config::unknown_keys(pin_document, PIN_SHAPE, PIN_DOCUMENT);
        const json matrix_document = config::read_document(matrix_config_stream, MATRIX_DOCUMENT);
        for (auto& line : config::unknown_keys(matrix_document, MATRIX_SHAPE, MATRIX_DOCUMENT))
            warnings.push_back(line);
        configuration.pins = read_pins(pin_document, pins);
        configuration.switches = read_switches(matrix_document);
    } catch (const std::exception&) {
        say_warnings(configuration, log);
        throw;
    }
    // On success the warnings are returned unsaid; build_InputDriver() writes them, so they appear
    // once.
    return configuration;
}

void say_warnings(const InputConfiguration& configuration, utility::Log& log) {
    for (const auto& line : configuration.warnings) TILTOR_LOG(log, warning) << line;
}

// Each group is passed in the order A, B, C. at() throws std::out_of_range if a line is absent,
// which cannot happen to a configuration that read_input_configuration() returned.
gpio::SwitchMatrix switch_matrix(const InputConfiguration& configuration) {
    const auto& pins = configuration.pins;
    return {{pins.at("row_address_A"), pins.at("row_address_B"), pins.at("row_address_C")},
            {pins.at("col_address_A"), pins.at("col_address_B"), pins.at("col_address_C")},
            pins.at("data_address")};
}

}  // namespace tiltor_driver::input

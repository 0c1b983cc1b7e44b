/*
 * Turns the four JSON documents into one OutputConfiguration, or throws at the first fault.
 * read_output_configuration first parses all four and notes their unknown keys, then
 * read_solenoids, read_lamps, read_sounds and read_displays fill `out` in that order, each
 * claiming its pins in the one PinClaims the caller passed. The first three each build a
 * PinResolver from their own document's port extenders; the displays give absolute pins instead.
 * check_expanders runs last because it compares the expanders of all three lists.
 */
#include "output/OutputConfiguration.h"

#include <set>

#include "config/Document.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {
namespace {

using config::Place;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* SOLENOID_DOCUMENT = "solenoid_config.json";
constexpr const char* LAMP_DOCUMENT = "lamp_config.json";
constexpr const char* SOUND_DOCUMENT = "sound_config.json";
constexpr const char* DISPLAY_DOCUMENT = "display_config.json";
// Sets both the range of an item's address on an expander (0-15) and the width used when two
// expanders are compared for overlap.
constexpr int EXPANDER_PINS = 16;
constexpr int PI_PINS = 32;  // the wiringPi numbers of the Pi's own pins: 0-31
// An MCP23017 answers at 0x20 plus its three address pins.
constexpr int FIRST_EXPANDER_ADDRESS = 0x20;
constexpr int LAST_EXPANDER_ADDRESS = 0x27;
constexpr int64_t LONGEST_RECYCLE_MS = 65535;
// Holds for the document's default and for a solenoid's own value. The longest recycle time
// derived from a pulse is 2 * 255 = 510 ms, well inside LONGEST_RECYCLE_MS.
constexpr int64_t LONGEST_PULSE_MS = 255;
// Changing it alone is not enough: DISPLAY_SHAPE lists the keys "1" to "5", and read_displays
// takes addresses 1 to 5 as literals.
constexpr int64_t DISPLAY_SELECT_LINES = 5;

// What each document may hold; anything else is warned about.
const config::Shape::Nested EXPANDERS{
    "port_extenders", "port extender", {{"name", "i2c_address", "pin_base"}, {}}};
// Defined above the shapes that use it, like EXPANDERS: objects at namespace scope in one file are
// initialised in the order they are written, so a shape placed earlier would read an unbuilt
// vector.
const std::vector<std::string> PIN_KEYS{"name", "address", "extender"};
const config::Shape SOLENOID_SHAPE{
    {"deactivation_time_milliseconds", "recycle_time_milliseconds"},
    {EXPANDERS,
     {"solenoids",
      "solenoid",
      {{"name", "address", "extender", "deactivation_time_milliseconds",
        "recycle_time_milliseconds"},
       {}}},
     {"flippers", "flipper", {PIN_KEYS, {}}}}};
const config::Shape LAMP_SHAPE{{}, {EXPANDERS, {"lamps", "lamp", {PIN_KEYS, {}}}}};
const config::Shape SOUND_SHAPE{{"deactivation_time_milliseconds"},
                                {EXPANDERS,
                                 {"fire_pin", "", {{"address", "extender"}, {}}},
                                 {"sounds", "sound", {{"name", "address", "extender", "id"}, {}}}}};
const config::Shape DISPLAY_SHAPE{{},
                                  {{"display_board",
                                    "",
                                    {{"run"},
                                     {{"display_select", "", {{"1", "2", "3", "4", "5"}, {}}},
                                      {"segment_select", "", {{"A", "B", "C"}, {}}},
                                      {"digit_select", "", {{"A", "B", "C", "D"}, {}}}}}},
                                   {"displays", "display", {{"id", "address", "digits"}, {}}}}};

// The document, its unknown keys noted in `warnings`.
json read(std::istream& stream, const char* file, const config::Shape& shape,
          std::vector<std::string>& warnings) {
    json document = config::read_document(stream, file);
    // Reached only when the text parsed, so a document that is no JSON adds no lines; those of the
    // documents before it are already in `warnings`.
    for (auto& line : config::unknown_keys(document, shape, file)) warnings.push_back(line);
    return document;
}

// Text for the messages: base 32 gives "pins 32-47", the last pin being base + 15.
std::string pin_range(int base) {
    return "pins " + std::to_string(base) + "-" + std::to_string(base + EXPANDER_PINS - 1);
}

/// The port extenders of one document (none without "port_extenders"), and the pins of its
/// items.
class PinResolver {
public:
    PinResolver(const json& document, const std::string& file) : file(file) {
        if (!document.contains("port_extenders")) return;
        const json& entries = config::array(document, "port_extenders", {file, ""});
        for (size_t index = 0; index < entries.size(); ++index) {
            const Place place{file, config::describe_item("port extender", entries[index], index)};
            const json& entry = entries[index];
            const auto address = config::byte(entry, "i2c_address", place);
            if (address < FIRST_EXPANDER_ADDRESS || address > LAST_EXPANDER_ADDRESS) {
                place.fail("i2c_address", std::to_string(address) +
                                              " is no MCP23017 address: its three address pins "
                                              "give 32 to 39 (0x20 to 0x27)");
            }
            const uint8_t base = config::byte(entry, "pin_base", place);
            // Before any item claims a pin on it: a collision would hide the cause.
            if (base < PI_PINS) {
                place.fail("pin_base", std::to_string(base) + " gives " + pin_range(base) +
                                           ", which overlap the Raspberry Pi's own pins (0-31): "
                                           "pin_base must be 32 or more");
            }
            // The two vectors grow together, one push each per entry, so expanders[i] is the chip
            // called names[i]; an unnamed chip still needs its slot.
            expanders.push_back({address, base, place});
            if (entry.contains("name"))
                names.emplace_back(config::text(entry, "name", place));
            else
                names.emplace_back();
        }
    }

    /// The entry's "address", on the expander its "extender" names (the last of that name).
    PinReference resolve(const json& entry, const Place& place) const {
        // Without an extender the address is itself the absolute pin, so base 0 makes pin() return
        // it unchanged: address 7 gives pin 7.
        if (!entry.contains("extender")) return {config::byte(entry, "address", place), 0};
        const std::string wanted = config::text(entry, "extender", place);
        const PortExpander* expander = nullptr;
        // No break on a match: a later expander of the same name replaces the earlier one.
        for (size_t i = 0; i < expanders.size(); ++i) {
            if (names[i] == wanted) expander = &expanders[i];
        }
        // The pointer is dereferenced below, so this relies on fail() throwing.
        if (expander == nullptr) {
            place.fail("extender", "\"" + wanted + "\" names no port extender of " + file);
        }
        const auto address =
            static_cast<uint8_t>(config::integer(entry, "address", place, 0, EXPANDER_PINS - 1));
        // Added as int, so a sum past 255 is seen before pin() would wrap it to a byte. Base 250
        // with address 5 gives 255 and passes; address 6 gives 256 and is refused.
        const int pin = expander->pin_base + address;
        if (pin > 255) {
            place.fail("address", std::to_string(address) + " on pin base " +
                                      std::to_string(expander->pin_base) + " gives pin " +
                                      std::to_string(pin) + ", outside 0-255");
        }
        return {address, expander->pin_base};
    }

    std::vector<PortExpander> expanders;

private:
    const std::string file;
    std::vector<std::string> names;  // "" for an expander without a name
};

/// Walks the entries of one list, naming each item, refusing a name given twice and claiming
/// each item's pin.
template <typename Read>
auto read_items(const json& document, const char* list, const char* kind, const std::string& file,
                const PinResolver& resolver, config::PinClaims& pins, Read read) {
    // The element type is whatever `read` returns, so one walk serves solenoids, flippers, lamps
    // and sounds. The call inside decltype is never run.
    std::vector<decltype(read(json(), Place(), PinReference()))> items;
    std::set<std::string> seen;
    const json& entries = config::array(document, list, {file, ""});
    for (size_t index = 0; index < entries.size(); ++index) {
        const json& entry = entries[index];
        const Place place{file, config::describe_item(kind, entry, index)};
        const std::string name = config::text(entry, "name", place);
        // The set lives for one call, so a name must be unique within its own list only: a lamp
        // and a solenoid may share one. create_items relies on this, since its map would drop the
        // second item.
        if (!seen.insert(name).second)
            place.fail("name", "is given to an earlier " + std::string(kind));
        const PinReference pin = resolver.resolve(entry, place);
        // Claimed by absolute pin, so one number stands for one pin across expanders, lists and
        // documents.
        pins.claim(pin.pin(), "address", place);
        items.push_back(read(entry, place, pin));
    }
    return items;
}

// Used for the document's default and for each solenoid's own value. An explicit 0 counts as given
// and is not replaced by `otherwise`.
milliseconds recycle_time(const json& object, const Place& place, milliseconds otherwise) {
    if (!object.contains("recycle_time_milliseconds")) return otherwise;
    return milliseconds(
        config::integer(object, "recycle_time_milliseconds", place, 0, LONGEST_RECYCLE_MS));
}

void read_solenoids(const json& document, OutputConfiguration& out, config::PinClaims& pins) {
    const Place top{SOLENOID_DOCUMENT, ""};
    // One resolver for both lists: a flipper can sit on the same expander as a solenoid.
    const PinResolver resolver(document, SOLENOID_DOCUMENT);
    out.solenoid_expanders = resolver.expanders;
    const milliseconds default_pulse(
        config::integer(document, "deactivation_time_milliseconds", top, 1, LONGEST_PULSE_MS));
    // Kept apart from the value because document_recycle is 0 both when the key is absent and when
    // it says 0; only the flag tells whether the 2 * pulse rule applies.
    const bool default_recycle = document.contains("recycle_time_milliseconds");
    const milliseconds document_recycle = recycle_time(document, top, milliseconds(0));
    out.solenoids = read_items(
        document, "solenoids", "solenoid", SOLENOID_DOCUMENT, resolver, pins,
        [&](const json& entry, const Place& place, PinReference pin) {
            // A solenoid's own recycle time wins, then the document's, then twice the pulse in
            // force. With neither given, a 40 ms pulse gets 80 ms of recycle: 40 ms on in every
            // 120. If the solenoid sets its pulse to 60, the derived recycle follows to 120.
            milliseconds pulse = default_pulse;
            if (entry.contains("deactivation_time_milliseconds")) {
                pulse = milliseconds(config::integer(entry, "deactivation_time_milliseconds", place,
                                                     1, LONGEST_PULSE_MS));
            }
            // What coil controllers commonly use: on for at most a third of the time.
            const milliseconds otherwise = default_recycle ? document_recycle : 2 * pulse;
            return SolenoidSettings{config::text(entry, "name", place), pin, pulse,
                                    recycle_time(entry, place, otherwise)};
        });
    out.flippers = read_items(document, "flippers", "flipper", SOLENOID_DOCUMENT, resolver, pins,
                              [](const json& entry, const Place& place, PinReference pin) {
                                  return SwitchedSettings{config::text(entry, "name", place), pin};
                              });
}

void read_lamps(const json& document, OutputConfiguration& out, config::PinClaims& pins) {
    const PinResolver resolver(document, LAMP_DOCUMENT);
    out.lamp_expanders = resolver.expanders;
    out.lamps = read_items(document, "lamps", "lamp", LAMP_DOCUMENT, resolver, pins,
                           [](const json& entry, const Place& place, PinReference pin) {
                               return SwitchedSettings{config::text(entry, "name", place), pin};
                           });
}

// A machine without a sound board: {"sounds": []} needs no fire pin and no sound length.
void read_sounds(const json& document, OutputConfiguration& out, config::PinClaims& pins) {
    const Place top{SOUND_DOCUMENT, ""};
    const PinResolver resolver(document, SOUND_DOCUMENT);
    out.sound_expanders = resolver.expanders;
    const bool board = !config::array(document, "sounds", top).empty();
    const Place fire{SOUND_DOCUMENT, "fire_pin"};
    // A document without sounds may still give a fire pin; it is then resolved and claimed like
    // any other, and build_OutputDriver creates the sound board for it. With one sound or more the
    // key is read in any case.
    if (board || document.contains("fire_pin")) {
        out.fire_pin = resolver.resolve(config::object(document, "fire_pin", top), fire).pin();
        pins.claim(*out.fire_pin, "address", fire);
    }
    // Otherwise sound_length keeps its default of 0 ms, which no sound reads because the list is
    // empty.
    if (board || document.contains("deactivation_time_milliseconds")) {
        out.sound_length = milliseconds(
            config::integer(document, "deactivation_time_milliseconds", top, 0, INT32_MAX));
    }
    out.sounds = read_items(document, "sounds", "sound", SOUND_DOCUMENT, resolver, pins,
                            [](const json& entry, const Place& place, PinReference pin) {
                                // The range is checked on the wide integer first, so the cast to
                                // uint32_t below loses nothing.
                                const auto id = config::integer(entry, "id", place, 0, UINT32_MAX);
                                return SoundSettings{config::text(entry, "name", place), pin,
                                                     static_cast<uint32_t>(id)};
                            });
}

// Reads the lines "<group>.<field>" into "<prefix><field>"; all are absolute pin numbers.
void read_pin_group(const json& board, const char* group, const char* prefix,
                    const std::vector<std::string>& fields, OutputConfiguration& out,
                    config::PinClaims& pins) {
    const Place place{DISPLAY_DOCUMENT, "display_board"};
    const json& lines = config::object(board, group, place);
    for (const std::string& field : fields) {
        const Place line{DISPLAY_DOCUMENT, std::string("display_board.") + group};
        const uint8_t pin = config::byte(lines, field, line);
        pins.claim(pin, field, line);
        // Group "segment_select" with field "A" is stored as "segment_select_A". The prefix must
        // match the name a reader looks up, as read_displays does with "display_select_".
        out.display_board[prefix + std::string(field)] = pin;
    }
}

void read_displays(const json& document, OutputConfiguration& out, config::PinClaims& pins) {
    const Place top{DISPLAY_DOCUMENT, ""};
    const json& board = config::object(document, "display_board", top);
    const Place board_place{DISPLAY_DOCUMENT, "display_board"};
    // No PinResolver here: this document declares no port extenders, so every line is given as an
    // absolute pin.
    out.display_board["run"] = config::byte(board, "run", board_place);
    pins.claim(out.display_board["run"], "run", board_place);
    // A select line per display: a board for one display needs only "1".
    std::vector<std::string> select;
    const json& selects = config::object(board, "display_select", board_place);
    // Gaps are allowed: with only "1" and "4" present, `select` holds those two, and a display
    // with address 2 is refused further down for having no select line.
    for (int line = 1; line <= DISPLAY_SELECT_LINES; ++line) {
        if (selects.contains(std::to_string(line))) select.push_back(std::to_string(line));
    }
    read_pin_group(board, "display_select", "display_select_", select, out, pins);
    read_pin_group(board, "segment_select", "segment_select_", {"A", "B", "C"}, out, pins);
    read_pin_group(board, "digit_select", "digit_select_", {"A", "B", "C", "D"}, out, pins);

    std::set<uint8_t> addresses;
    const json& entries = config::array(document, "displays", top);
    for (size_t index = 0; index < entries.size(); ++index) {
        const Place place{DISPLAY_DOCUMENT, "display at index " + std::to_string(index)};
        const json& entry = entries[index];
        const uint8_t id = config::byte(entry, "id", place);
        // The display board has select lines for addresses 1 to 5 only.
        const auto address = static_cast<uint8_t>(config::integer(entry, "address", place, 1, 5));
        const auto digits = static_cast<uint8_t>(config::integer(entry, "digits", place, 7, 8));
        // build_OutputDriver keys its display map by address, so a second display there would
        // never get an entry; the two would also share one select line.
        if (!addresses.insert(address).second) {
            place.fail("address",
                       std::to_string(address) + " is the select line of an earlier display");
        }
        // Looks up the keys read_pin_group stored above, which is why the groups are read before
        // the displays.
        if (out.display_board.count("display_select_" + std::to_string(address)) == 0) {
            place.fail("address", std::to_string(address) + " has no select line: add \"" +
                                      std::to_string(address) +
                                      "\" to display_board.display_select");
        }
        out.displays.push_back({id, address, digits});
    }
}

// One chip is one object with one latch cache: an address under two pin bases would have two
// caches overwrite each other's directions. Two chips whose pins overlap would put a pin on
// whichever was set up last: refused too.
void check_expanders(const OutputConfiguration& out) {
    // Pointers into the vectors of `out`, valid for this call because nothing is added to those
    // vectors meanwhile.
    std::vector<const PortExpander*> seen;
    for (const auto* list : {&out.solenoid_expanders, &out.lamp_expanders, &out.sound_expanders}) {
        for (const auto& expander : *list) {
            for (const PortExpander* earlier : seen) {
                // Both ranges are half-open and 16 pins wide: bases 32 and 40 overlap (40 < 48 and
                // 32 < 56), while bases 32 and 48 only touch (48 < 48 is false) and pass.
                const bool overlap = expander.pin_base < earlier->pin_base + EXPANDER_PINS &&
                                     earlier->pin_base < expander.pin_base + EXPANDER_PINS;
                if (earlier->i2c_address != expander.i2c_address && overlap) {
                    expander.place.fail(
                        "pin_base", std::to_string(expander.pin_base) + " gives " +
                                        pin_range(expander.pin_base) + ", which overlap " +
                                        pin_range(earlier->pin_base) + " of " +
                                        earlier->place.item + " (" + earlier->place.file +
                                        "): a pin would land on whichever chip was set up last; "
                                        "give this one a pin_base outside them");
                }
                // Past this point the address is the same and the base differs. The same chip at
                // the same base passes, so the solenoid and lamp documents can both declare
                // address 0x20 at pin base 32 and share it.
                if (earlier->i2c_address != expander.i2c_address ||
                    earlier->pin_base == expander.pin_base)
                    continue;
                expander.place.fail("i2c_address",
                                    std::to_string(expander.i2c_address) + " is the expander of " +
                                        earlier->place.item + " (" + earlier->place.file +
                                        ") already, at pin base " +
                                        std::to_string(earlier->pin_base) +
                                        ": one chip has one pin base (give both the same "
                                        "pin_base, or this one another address)");
            }
            // Added after the comparison, so an expander is never compared with itself.
            seen.push_back(&expander);
        }
    }
}

}  // namespace

OutputConfiguration read_output_configuration(std::istream& solenoid_config,
                                              std::istream& lamp_config, std::istream& sound_config,
                                              std::istream& display_config, config::PinClaims& pins,
                                              utility::Log& log) {
    // Warnings go straight into the result: on success they are returned unsaid, and
    // build_OutputDriver writes them.
    OutputConfiguration out;
    auto& warnings = out.warnings;
    try {
        // Every document's unknown keys before the first fault: a typo is often its cause.
        const json solenoids = read(solenoid_config, SOLENOID_DOCUMENT, SOLENOID_SHAPE, warnings);
        const json lamps = read(lamp_config, LAMP_DOCUMENT, LAMP_SHAPE, warnings);
        const json sounds = read(sound_config, SOUND_DOCUMENT, SOUND_SHAPE, warnings);
        const json displays = read(display_config, DISPLAY_DOCUMENT, DISPLAY_SHAPE, warnings);
        read_solenoids(solenoids, out, pins);
        read_lamps(lamps, out, pins);
        read_sounds(sounds, out, pins);
        read_displays(displays, out, pins);
        check_expanders(out);
    } catch (const std::exception&) {
        // The caller gets no configuration when this throws, so the warnings gathered so far would
        // be lost with `out`. The bare throw keeps the exception's own type for the caller.
        say_warnings(out, log);
        throw;
    }
    return out;
}

void say_warnings(const OutputConfiguration& configuration, utility::Log& log) {
    for (const auto& line : configuration.warnings) TILTOR_LOG(log, warning) << line;
}

// Keeps the order in which build_OutputDriver sets the expanders up: solenoid, lamp, sound. A chip
// declared in two documents is added twice.
void add_expanders(const OutputConfiguration& configuration, gpio::PinPlan& plan) {
    for (const auto* list : {&configuration.solenoid_expanders, &configuration.lamp_expanders,
                             &configuration.sound_expanders}) {
        // Pin base first here, while PortExpander starts with the I2C address; both are small
        // integers, so take care not to swap them.
        for (const auto& expander : *list)
            plan.expanders.push_back({expander.pin_base, expander.i2c_address});
    }
}

}  // namespace tiltor_driver::output

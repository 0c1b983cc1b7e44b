/*
 * Turns setting names and their texts into checked members of ServerSettings, and derives from
 * those what the board, the machine and the scanner take. One table ties each name to its help and
 * to a function that checks and stores the value; set() finds the name there and runs that
 * function. Small makers such as number() and either() build these functions from a pointer to the
 * member. A refused value throws before anything is stored, so the setting keeps what it had. The
 * derived values are read from the members at the time of the call, so ask for them after the last
 * set().
 */
#include "ServerSettings.h"

#include <Poco/Net/IPAddress.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "tiltor/config/ConfigError.h"
#include "tiltor/gpio/Boards.h"
#include "tiltor/utility/Threads.h"

namespace tiltor_driver::server {
namespace {

constexpr long LAST_PORT = 65535;

// The whole text must be a decimal number from min to max.
long whole_number(const std::string& name, const std::string& value, const std::string& source,
                  long min, long max) {
    long number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes no leading blanks and no plus sign, and stops at the first character that
    // does not belong. "80x" thus gives 80 without an error, and only the comparison of stop with
    // end refuses it. A number too large for a long comes back as an error and gets the same
    // message as a word would.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end) {
        throw config::ConfigError(source, "", name, "\"" + value + "\" is not a whole number");
    }
    // Both bounds are allowed values: with 100 to 10000, 100 passes and 99 throws "99 is outside
    // 100-10000".
    if (number < min || number > max) {
        throw config::ConfigError(
            source, "", name,
            value + " is outside " + std::to_string(min) + "-" + std::to_string(max));
    }
    return number;
}

}  // namespace

// The six paths made with document() start as copies of this text, so it must be constructed
// before any ServerSettings is. The language does not promise that order for a static
// ServerSettings in another source file.
const std::string ServerSettings::NOT_SET = "Not set";

namespace {

using Definition = ServerSettings::Definition;
using Apply = decltype(Definition::apply);

// "66:8,73:48": output pin 66 closes switch 8, pin 73 switch 48.
std::vector<std::pair<int, int>> parse_wires(const std::string& value, const std::string& source) {
    // For "66:8,73:48" the first comma is at 4, so the first pair is "66:8" and start moves to 5;
    // the second search finds none, so end is the text's size, 10, and start becomes 11, which
    // ends the loop. An empty text gives no wires, and one comma at the very end is accepted, but
    // an empty pair between two commas throws.
    std::vector<std::pair<int, int>> wires;
    size_t start = 0;
    while (start < value.size()) {
        const size_t end = std::min(value.find(',', start), value.size());
        const std::string pair = value.substr(start, end - start);
        const size_t colon = pair.find(':');
        if (colon == std::string::npos) {
            throw config::ConfigError(source, "", "simulated-wires",
                                      "\"" + pair + "\" is not pin:switch");
        }
        // Only the first colon splits the pair: "1:2:3" leaves "2:3" as the switch, which
        // whole_number() refuses. The ranges also keep both numbers well within int.
        wires.emplace_back(whole_number("simulated-wires", pair.substr(0, colon), source, 0, 255),
                           whole_number("simulated-wires", pair.substr(colon + 1), source, 0, 63));
        start = end + 1;
    }
    return wires;
}

// Stores the text unchecked, even an empty one, so a wrong path or chip name is not noticed here.
Apply text(std::string ServerSettings::*member) {
    return [member](ServerSettings& settings, const std::string& value, const std::string&) {
        settings.*member = value;
    };
}

// The cast to the member's type is not checked, so min and max must fit that type. The function
// keeps `name` as a bare pointer for as long as the table lives; pass a string literal, as the
// table does. The same holds for the makers below that take a name.
template <typename Number>
Apply number(Number ServerSettings::*member, const char* name, long min, long max) {
    return [=](ServerSettings& settings, const std::string& value, const std::string& source) {
        settings.*member = static_cast<Number>(whole_number(name, value, source, min, max));
    };
}

// The number counts in the member's own unit: "500" becomes 500 microseconds for scan_period, but
// 500 nanoseconds for settle. Changing a member's type therefore changes what existing
// configurations mean.
template <typename Duration>
Apply duration(Duration ServerSettings::*member, const char* name, long min, long max) {
    return [=](ServerSettings& settings, const std::string& value, const std::string& source) {
        settings.*member = Duration(whole_number(name, value, source, min, max));
    };
}

// One of two words: `yes` sets the member, `no` clears it.
Apply either(bool ServerSettings::*member, const char* name, const char* yes, const char* no) {
    // The words must match exactly, case included. Which word counts as `yes` follows the member's
    // sense, not the help's order: for log_warnings_only it is "warning", so "info" clears it.
    return [=](ServerSettings& settings, const std::string& value, const std::string& source) {
        if (value != yes && value != no) {
            throw config::ConfigError(source, "", name,
                                      "\"" + value + "\" is neither " + yes + " nor " + no);
        }
        settings.*member = value == yes;
    };
}

Apply ip_address(std::string ServerSettings::*member, const char* name) {
    return [=](ServerSettings& settings, const std::string& value, const std::string& source) {
        Poco::Net::IPAddress address;
        // The parsed address serves only as the check; the text itself is stored as given. Host
        // names such as "localhost" are refused.
        if (!Poco::Net::IPAddress::tryParse(value, address)) {
            throw config::ConfigError(source, "", name, "\"" + value + "\" is not an IP address");
        }
        settings.*member = value;
    };
}

// A TCP port from min to 65535, or "any" (ANY_PORT).
long port_number(const char* name, const std::string& value, const std::string& source, long min) {
    // Tested before the number is read, because ANY_PORT is -1 and lies below every min used here.
    // Typing "-1" is therefore refused, and "any" is the one way to get it.
    if (value == "any") return ServerSettings::ANY_PORT;
    return whole_number(name, value, source, min, LAST_PORT);
}

// `min` decides whether the service can be switched off: 0 lets "0" through as "none", 1 requires
// a real port or "any".
Apply port(int ServerSettings::*member, const char* name, long min) {
    return [=](ServerSettings& settings, const std::string& value, const std::string& source) {
        settings.*member = static_cast<int>(port_number(name, value, source, min));
    };
}

// The member is passed twice: text() writes through it, and the last field marks the setting as a
// document's path, so that a caller can pick out these settings and read whether they were given.
// rule-config is not made this way, since it may stay empty.
Definition document(const char* name, const char* short_name, std::string ServerSettings::*member) {
    return {name,
            short_name,
            name,
            std::string("Specify where the ") + name +
                " file is located. Only needed when not in this folder.",
            text(member),
            member};
}

std::vector<Definition> make_definitions() {
    // Entries are filled by position: name, short name, argument, help, apply and, for document()
    // entries, the path's member. The defaults named in the help are plain text; the real ones are
    // the initializers in ServerSettings.h, so change both together. output-port uses number(),
    // not port(), and so does not take "any".
    return {
        {"input-port", "i", "input-port",
         "Define the port for the TCP-Input-Server, which represents the flipper inputs "
         "(any: a free port, said at start). Default 9980",
         port(&ServerSettings::input_port, "input-port", 1)},
        {"output-port", "o", "output-port",
         "Define the port for the HTTP-Output-Server, which represents the flipper outputs. "
         "Default 9981",
         number(&ServerSettings::output_port, "output-port", 1, LAST_PORT)},
        document("input-config", "I", &ServerSettings::input_config),
        document("matrix-config", "M", &ServerSettings::matrix_config),
        document("lamp-config", "L", &ServerSettings::lamp_config),
        document("solenoid-config", "N", &ServerSettings::solenoid_config),
        document("sound-config", "S", &ServerSettings::sound_config),
        document("display-config", "D", &ServerSettings::display_config),
        {"rule-config", "R", "rule-config",
         "Switch rules the server carries out itself. Default: none",
         text(&ServerSettings::rule_config)},
        {"stream-backlog", "", "events",
         "Cut off an event stream client that falls this many events behind. Default 10000",
         number(&ServerSettings::stream_backlog, "stream-backlog", 1, INT_MAX)},
        {"scan-period-microseconds", "", "microseconds",
         "Start a pass over the switch matrix every period (100-10000). Default 500",
         duration(&ServerSettings::scan_period, "scan-period-microseconds", 100, 10000)},
        {"settle-nanoseconds", "", "nanoseconds",
         "How long the matrix's data line is given after the select lines change (100-100000). "
         "Default 800",
         duration(&ServerSettings::settle, "settle-nanoseconds", 100, 100000)},
        {"row-settle-nanoseconds", "", "nanoseconds",
         "How much longer after a row change (0-100000). Default 0",
         duration(&ServerSettings::row_settle, "row-settle-nanoseconds", 0, 100000)},
        // Checked as before, then ignored: replaced by scan-period-microseconds.
        {"scan-interval-microseconds", "", "microseconds",
         "Replaced by scan-period-microseconds; ignored with a warning",
         [](ServerSettings&, const std::string& value, const std::string& source) {
             whole_number("scan-interval-microseconds", value, source, 0, 1000000);
         }},
        {"scan-priority", "", "priority",
         "Real-time (SCHED_FIFO) priority of the switch scanner, 0 for none. Default 50",
         number(&ServerSettings::scan_priority, "scan-priority", 0, 99)},
        {"scan-cpu", "", "cpu", "Pin the switch scanner to this CPU. Default -1 (any)",
         number(&ServerSettings::scan_cpu, "scan-cpu", -1, CPU_SETSIZE - 1)},
        {"lock-memory", "", "true|false",
         "Lock the server's memory so page faults cannot stall the scanner. Default false",
         [](ServerSettings& settings, const std::string& value, const std::string& source) {
             // Only these two exact words pass; "True", "1" or "yes" throws.
             if (value != "true" && value != "false") {
                 throw config::ConfigError(source, "", "lock-memory",
                                           "\"" + value + "\" is not true or false");
             }
             settings.lock_memory = value == "true";
         }},
        {"panel-port", "", "port",
         "Serve the browser panel on this TCP port, 0 for none (any: a free port, said at "
         "start). Default 9982",
         [](ServerSettings& settings, const std::string& value, const std::string& source) {
             // port_number() throws on a bad value before the flag is set, so the flag stands only
             // for a usable port. Giving the default, 9982, also counts as chosen.
             settings.panel_port = static_cast<int>(port_number("panel-port", value, source, 0));
             settings.panel_port_chosen = true;
         }},
        {"panel-address", "", "address",
         "The address the panel listens on; whoever reaches it can fire coils. "
         "Default 127.0.0.1",
         ip_address(&ServerSettings::panel_address, "panel-address")},
        {"lisy-port", "", "port",
         "Serve MPF games (the LISY protocol) on this TCP port, 0 for none (any: a free port, "
         "said at start). Default 0",
         port(&ServerSettings::lisy_port, "lisy-port", 0)},
        {"lisy-address", "", "address",
         "The address the LISY front end listens on; whoever reaches it drives the machine. "
         "Default 127.0.0.1",
         ip_address(&ServerSettings::lisy_address, "lisy-address")},
        {"lisy-document-rules", "", "aside|keep",
         "While a LISY client (MPF) is connected the rule document's rules stand aside, so that "
         "its tilt stops every kick (aside), or keep acting (keep). Default aside",
         either(&ServerSettings::lisy_document_rules_aside, "lisy-document-rules", "aside",
                "keep")},
        {"watchdog-milliseconds", "", "milliseconds",
         "Switch the flipper relays off when no command arrives for this long. Default 0 (off)",
         duration(&ServerSettings::watchdog, "watchdog-milliseconds", 0, INT_MAX)},
        {"board", "", "board",
         "The board the machine hangs on: " + gpio::compiled_board_list() + ". Default simulated",
         [](ServerSettings& settings, const std::string& value, const std::string& source) {
             // Checked against the boards built into this program, so a board left out of the
             // build is refused while settings are read, with the available names in the message.
             const auto names = gpio::compiled_boards();
             if (std::find(names.begin(), names.end(), value) == names.end()) {
                 throw config::ConfigError(source, "", "board",
                                           "\"" + value + "\" is not a board of this build (" +
                                               gpio::compiled_board_list() + ")");
             }
             settings.board = value;
         }},
        {"gpio-chip", "", "chip",
         "The gpiod board's GPIO chip (name, path or label). Default: the Pi's pin controller",
         text(&ServerSettings::gpio_chip)},
        {"i2c-bus", "", "bus",
         "The gpiod board's I2C bus for the expanders, /dev/i2c-<bus>. Default 1",
         number(&ServerSettings::i2c_bus, "i2c-bus", 0, 255)},
        {"gpio-fast-path", "", "auto|off",
         "The gpiod board's matrix lines through the SoC's registers (/dev/gpiomem on a Pi 3/4, "
         "/dev/gpiomem0 on a Pi 5) where they can be used (auto), or always through the GPIO "
         "character device (off). Default auto",
         either(&ServerSettings::gpio_fast_path, "gpio-fast-path", "auto", "off")},
        {"heartbeat-pin", "", "pin",
         "A header pin toggled every 0.5 ms while every real-time thread goes on, for a "
         "hardware interlock in the coils' supply (-1: none). Default -1",
         number(&ServerSettings::heartbeat_pin, "heartbeat-pin", -1, 31)},
        {"heartbeat-stop", "", "end|serve",
         "When the heartbeat has stopped for good (the interlock cut the coils' power): end the "
         "service with a failure status, so that the safe state and a restart follow (end), or "
         "go on serving without the coils (serve). Default end",
         either(&ServerSettings::heartbeat_stop_ends, "heartbeat-stop", "end", "serve")},
        {"expander-reset-pin", "", "pin",
         "A header pin wired to every expander's RESET, high once they are set up (-1: none). "
         "Default -1",
         number(&ServerSettings::expander_reset_pin, "expander-reset-pin", -1, 31)},
        {"simulated-wires", "", "pin:switch,...",
         "On the simulated board, switches closed while an output pin is high, as pin:switch "
         "pairs (66:8 closes switch 8 while pin 66 is high). Default none",
         [](ServerSettings& settings, const std::string& value, const std::string& source) {
             // A later value replaces the whole list and does not add to it.
             settings.simulated_wires = parse_wires(value, source);
         }},
        {"log-level", "", "info|warning",
         "The driver's lines in driver.log and the journal: info (a line per command) or "
         "warning (only what went wrong). Default info",
         either(&ServerSettings::log_warnings_only, "log-level", "warning", "info")},
        {"log-file-kilobytes", "", "kilobytes",
         "driver.log grows to this size, then becomes driver.log.1 (0: no limit). Default 2048",
         number(&ServerSettings::log_file_kilobytes, "log-file-kilobytes", 0, 1048576)},
        {"log-files", "", "files",
         "driver.log and the older files kept beside it (1-100). Default 4",
         number(&ServerSettings::log_files, "log-files", 1, 100)},
        {"output-record", "", "file",
         "Where a start records the outputs it drives, for --safe-state. Default: "
         "outputs.json in $STATE_DIRECTORY (the unit's /var/lib/tiltor), else in the working "
         "folder",
         text(&ServerSettings::output_record)},
        {"board-costs", "", "costs",
         "Charge the simulated board's calls what a Pi's would: none, pi3, pi4, pi5 (I2C at "
         "100 kHz), figures (read=1400,write=2200,i2c=100) or both (pi4,i2c=400). A model. "
         "Default none",
         [](ServerSettings& settings, const std::string& value, const std::string& source) {
             // parse() knows neither the setting nor where the value came from, so its complaint
             // is rethrown as a ConfigError that names both.
             try {
                 settings.board_costs = gpio::BoardCosts::parse(value);
             } catch (const std::invalid_argument& error) {
                 throw config::ConfigError(source, "", "board-costs", error.what());
             }
         }},
    };
}

}  // namespace

// Built at the first call and kept until the process ends, so the returned reference and pointers
// into the table stay valid. Initialization of a function's static is thread-safe.
const std::vector<ServerSettings::Definition>& ServerSettings::definitions() {
    static const std::vector<Definition> all = make_definitions();
    return all;
}

// Matched by position, so the order must follow that of BoardSettings. The two pins are both int:
// swapping them would still compile. The bus owner's priority is worked out from scan_priority, so
// a new scan-priority moves it too.
gpio::BoardSettings ServerSettings::board_settings() const {
    return {board,
            gpio_chip,
            i2c_bus,
            board_costs,
            utility::threads::BUS_OWNER.priority(scan_priority),
            {heartbeat_pin, expander_reset_pin},
            gpio_fast_path};
}

// All seven are strings matched by position, so a swap compiles unnoticed; solenoids come before
// lamps here, unlike in the table. A path never given is passed on as the NOT_SET text, and an
// absent rule document as an empty string.
machine::Documents ServerSettings::documents() const {
    return {input_config, matrix_config,  solenoid_config, lamp_config,
            sound_config, display_config, rule_config};
}

input::ScanOptions ServerSettings::scan_options() const {
    // Anything not assigned below keeps the default ScanOptions gives it.
    input::ScanOptions scan;
    scan.priority = scan_priority;
    scan.cpu = scan_cpu;
    scan.period = scan_period;
    scan.settle = settle;
    scan.row_settle = row_settle;
    return scan;
}

// The run that writes the record and the later one that reads it must see the same output-record
// setting and STATE_DIRECTORY, or they arrive at different files. A relative result also depends
// on the working folder.
std::string ServerSettings::output_record_path() const {
    if (!output_record.empty()) return output_record;
    const char* state = std::getenv("STATE_DIRECTORY");  // systemd's, ':'-separated
    if (state == nullptr || *state == '\0') return "outputs.json";
    const std::string directories(state);
    // Takes the first directory: "/var/lib/a:/var/lib/b" gives "/var/lib/a/outputs.json". Without
    // a colon, find() returns npos and substr() keeps the whole text.
    return directories.substr(0, directories.find(':')) + "/outputs.json";
}

bool ServerSettings::set(const std::string& name, const std::string& value,
                         const std::string& source) {
    // Only full names match, not the short ones. Setting a name again overwrites the earlier
    // value, so whichever source is applied last wins.
    for (const auto& definition : definitions()) {
        if (definition.name == name) {
            definition.apply(*this, value, source);
            return true;
        }
    }
    return false;
}

// set() accepts the old name silently and returns true, so a caller must ask here as well to have
// anything to warn about.
std::string ServerSettings::replaced(const std::string& name) {
    if (name != "scan-interval-microseconds") return "";
    return "scan-interval-microseconds is ignored: the scanner now starts a pass every "
           "scan-period-microseconds (default 500) and sleeps in between; set that instead";
}

}  // namespace tiltor_driver::server

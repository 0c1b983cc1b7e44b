/*
 * Applies one named setting at a time: set() tries the path names first, then the rest, and stores
 * the converted text in the matching member. Its result tells only whether the name is known; a
 * value refused for a known name throws config::ConfigError with the caller's source. Conversion
 * comes before assignment, so a throw leaves the settings as they were. When a name is set twice,
 * the later value wins.
 */
#include "networking/ServerSettings.h"

#include <Poco/Net/IPAddress.h>
#include <sched.h>

#include <charconv>
#include <climits>

#include "config/ConfigError.h"

namespace tiltor_driver::networking {
namespace {

constexpr long LAST_PORT = 65535;

// The whole text must be a decimal number from min to max.
long whole_number(const std::string& name, const std::string& value, const std::string& source,
                  long min, long max) {
    long number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // from_chars skips no blanks and takes no plus sign, so " 80" and "+80" fail, while "80x"
    // yields 80 but stops short of the end. A number too large for long also lands here, not in
    // the range message.
    if (value.empty() || error != std::errc() || stop != end) {
        throw config::ConfigError(source, "", name, "\"" + value + "\" is not a whole number");
    }
    if (number < min || number > max) {
        throw config::ConfigError(
            source, "", name,
            value + " is outside " + std::to_string(min) + "-" + std::to_string(max));
    }
    return number;
}

}  // namespace

const std::string ServerSettings::NOT_SET = "Not set";

bool ServerSettings::set(const std::string& name, const std::string& value,
                         const std::string& source) {
    struct Path {
        const char* name;
        std::string ServerSettings::*member;
    };
    // Member pointers let one loop fill any path; the text is stored without opening the file, so
    // a wrong path passes here.
    static const Path paths[] = {
        {"input-config", &ServerSettings::input_config},
        {"matrix-config", &ServerSettings::matrix_config},
        {"lamp-config", &ServerSettings::lamp_config},
        {"solenoid-config", &ServerSettings::solenoid_config},
        {"sound-config", &ServerSettings::sound_config},
        {"display-config", &ServerSettings::display_config},
        {"rule-config", &ServerSettings::rule_config},
    };
    for (const auto& path : paths) {
        if (name == path.name) {
            this->*path.member = value;
            return true;
        }
    }
    if (name == "input-port" || name == "output-port") {
        (name == "input-port" ? input_port : output_port) =
            static_cast<int>(whole_number(name, value, source, 1, LAST_PORT));
        return true;
    }
    if (name == "panel-port") {
        panel_port = static_cast<int>(whole_number(name, value, source, 0, LAST_PORT));
        // Reached only for an accepted value; it tells a port that was given from an untouched
        // one, even if the numbers are equal.
        panel_port_chosen = true;
        return true;
    }
    if (name == "lisy-port") {
        lisy_port = static_cast<int>(whole_number(name, value, source, 0, LAST_PORT));
        return true;
    }
    if (name == "panel-address" || name == "lisy-address") {
        Poco::Net::IPAddress address;
        // The parsed address serves only as the check and the text is what is kept; nothing is
        // resolved, so "localhost" is refused.
        if (!Poco::Net::IPAddress::tryParse(value, address)) {
            throw config::ConfigError(source, "", name, "\"" + value + "\" is not an IP address");
        }
        (name == "panel-address" ? panel_address : lisy_address) = value;
        return true;
    }
    if (name == "watchdog-milliseconds") {
        watchdog = std::chrono::milliseconds(whole_number(name, value, source, 0, INT_MAX));
        return true;
    }
    if (name == "stream-backlog") {
        stream_backlog = whole_number(name, value, source, 1, INT_MAX);
        return true;
    }
    if (name == "scan-priority") {
        scan_priority = static_cast<int>(whole_number(name, value, source, 0, 99));
        return true;
    }
    if (name == "scan-cpu") {
        // A cpu_set_t holds CPUs 0 to CPU_SETSIZE - 1; -1 is the one accepted value that names no
        // CPU.
        scan_cpu = static_cast<int>(whole_number(name, value, source, -1, CPU_SETSIZE - 1));
        return true;
    }
    if (name == "lock-memory") {
        if (value != "true" && value != "false") {
            throw config::ConfigError(source, "", name, "\"" + value + "\" is not true or false");
        }
        lock_memory = value == "true";
        return true;
    }
    if (name == "scan-period-microseconds") {
        scan_period = std::chrono::microseconds(whole_number(name, value, source, 100, 10000));
        return true;
    }
    if (name == "scan-interval-microseconds") {  // checked as before, then ignored (replaced)
        whole_number(name, value, source, 0, 1000000);
        return true;
    }
    return false;
}

// Empty for every other name, known to set() or not, so a non-empty result is itself the sign to
// warn.
std::string ServerSettings::replaced(const std::string& name) {
    if (name != "scan-interval-microseconds") return "";
    return "scan-interval-microseconds is ignored: the scanner now starts a pass every "
           "scan-period-microseconds (default 500) and sleeps in between; set that instead";
}

}  // namespace tiltor_driver::networking

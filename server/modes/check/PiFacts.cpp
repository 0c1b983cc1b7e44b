/*
 * Reads the Pi's state from files below a root folder and turns it into report lines, "pi:" for a
 * plain fact and "warning:" for something to change. pi_facts runs the probes one after another on
 * a shared vector, so the order of its calls is the order of the report. A probe whose main file
 * cannot be opened returns without a line, which lets the same code run on other systems.
 */
#include "modes/check/PiFacts.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace tiltor_driver::server::check {
namespace {

// Takes the first line only. True means the file opened: an empty one gives true and an empty
// text.
bool read_text(const std::string& path, std::string& text) {
    std::ifstream file(path);
    if (!file) return false;
    std::getline(file, text);
    return true;
}

// A device-tree cell: four bytes, big-endian.
bool read_cell(const std::string& path, uint32_t& value) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[4];
    // A file shorter than four bytes fails here and leaves `value` untouched.
    if (!file.read(reinterpret_cast<char*>(bytes), 4)) return false;
    // Built by shifts, so the host's byte order does not matter: 00 06 1A 80 gives 400000. Each
    // byte is widened first because an unsigned char would be promoted to a signed int, which a
    // shift by 24 can overflow.
    value =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return true;
}

void i2c_clock(const std::string& root, int bus, bool expanders, std::vector<std::string>& lines) {
    uint32_t hertz = 0;
    // `root` must end in a slash, as the paths are appended directly.
    const std::string node =
        root + "sys/class/i2c-adapter/i2c-" + std::to_string(bus) + "/of_node/";
    if (!read_cell(node + "clock-frequency", hertz)) return;
    const std::string clock =
        "pi: /dev/i2c-" + std::to_string(bus) + " runs at " + std::to_string(hertz / 1000) + " kHz";
    // A slow bus matters only when outputs hang on it, so without expanders any clock is reported
    // as a plain fact.
    if (hertz >= 400000 || !expanders) {
        lines.push_back(clock);
        return;
    }
    // substr(4) drops the leading "pi: ", so that prefix and this number have to change together.
    lines.push_back("warning: " + clock.substr(4) +
                    ": the expanders' coils, lamps and displays share it, and at 100 kHz a "
                    "display fills it; add dtparam=i2c_arm_baudrate=400000 to "
                    "/boot/firmware/config.txt and reboot");
}

void governor(const std::string& root, std::vector<std::string>& lines) {
    const std::string cpufreq = root + "sys/devices/system/cpu/cpu0/cpufreq/";
    std::string name, low, high;
    if (!read_text(cpufreq + "scaling_governor", name)) return;
    std::string range;
    // The range is left out unless both limits can be read. The files give kHz: 600000 and 1500000
    // become ", 600-1500 MHz".
    if (read_text(cpufreq + "scaling_min_freq", low) &&
        read_text(cpufreq + "scaling_max_freq", high)) {
        range = ", " + std::to_string(std::stol(low) / 1000) + "-" +
                std::to_string(std::stol(high) / 1000) + " MHz";
    }
    const std::string line = "CPU frequency governor " + name + range;
    // powersave stays at the lowest clock and conservative climbs from it in small steps, so both
    // can leave the scanner on a slow CPU.
    if (name == "powersave" || name == "conservative") {
        lines.push_back("warning: " + line +
                        ": a Pi parked at its lowest clock makes every GPIO call ~2.5x slower; "
                        "set the governor to ondemand or performance "
                        "(cpufreq-set -g performance, or cpufrequtils' GOVERNOR=)");
    } else {
        lines.push_back("pi: " + line);
    }
}

// The firmware's flags (vcgencmd get_throttled): bits 0-3 now, 16-19 since boot.
void throttling(const std::string& root, std::vector<std::string>& lines) {
    std::string text;
    if (!read_text(root + "sys/devices/platform/soc/soc:firmware/get_throttled", text)) return;
    unsigned long flags = 0;
    // The value is hexadecimal: "50001" sets bits 0, 16 and 18, which the loop below reports as
    // under-voltage now and throttling since boot.
    std::istringstream(text) >> std::hex >> flags;
    if (flags == 0) {
        lines.push_back("pi: the firmware reports no under-voltage and no throttling");
        return;
    }
    // Indexed by bit number, so the order of these texts is fixed by the firmware's flags.
    const char* what[] = {"under-voltage", "the ARM clock capped", "throttling",
                          "the soft temperature limit"};
    for (int bit = 0; bit < 4; ++bit) {
        // Each condition gets one line at most; when both bits are set, "now" wins over "since
        // boot".
        const bool now = (flags >> bit) & 1, since = (flags >> (bit + 16)) & 1;
        if (!now && !since) continue;
        lines.push_back(std::string("warning: the firmware reports ") + what[bit] +
                        (now ? " now" : " since boot") +
                        ": calls slow down and the scanner may miss closures; check the power "
                        "supply (5.1 V, 3 A for a Pi 4) and the cooling");
    }
}

void swap(const std::string& root, bool lock_memory, std::vector<std::string>& lines) {
    std::ifstream file(root + "proc/swaps");
    if (!file) return;
    std::string line;
    int areas = -1;  // the first line is the header
    while (std::getline(file, line)) ++areas;
    // A header alone counts to 0 and an empty file stays at -1; both mean no swap. One area gives
    // 1.
    if (areas <= 0) {
        lines.push_back("pi: no swap");
    } else if (!lock_memory) {
        lines.push_back(
            "warning: swap is on and lock-memory is false: a page of the scanner "
            "swapped out stalls it for milliseconds; set lock-memory to true");
    } else {
        lines.push_back("pi: swap is on; lock-memory keeps the server's memory in");
    }
}

}  // namespace

// The lines inform only: bring_up_check prints them, and a warning among them does not change its
// verdict.
std::vector<std::string> pi_facts(const std::string& root, int i2c_bus, bool expanders,
                                  bool lock_memory) {
    std::vector<std::string> lines;
    i2c_clock(root, i2c_bus, expanders, lines);
    governor(root, lines);
    throttling(root, lines);
    swap(root, lock_memory, lines);
    return lines;
}

}  // namespace tiltor_driver::server::check

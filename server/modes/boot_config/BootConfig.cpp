#include "server/modes/boot_config/BootConfig.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "DriverFactory.h"
#include "gpio/Boards.h"
#include "machine/Machine.h"

namespace tiltor_driver::server::boot {
namespace {

const char* const CONFIG_FILES[] = {"/boot/firmware/config.txt", "/boot/config.txt"};

std::string joined(const std::vector<int>& lines) {
    std::string text;
    for (int line : lines) text += (text.empty() ? "" : ",") + std::to_string(line);
    return text;
}

// "5,6,13" or "0-8,14": every line named.
std::vector<int> line_list(const std::string& text) {
    std::vector<int> lines;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        try {
            const size_t dash = item.find('-');
            const int first = std::stoi(item.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            for (int line = first; line <= last && line < 64; ++line) lines.push_back(line);
        } catch (const std::exception&) {  // not a number: no line of ours
        }
    }
    return lines;
}

}  // namespace

std::vector<int> output_lines(const gpio::PinPlan& plan) {
    std::vector<int> lines;
    for (int pin : plan.outputs) {
        if (const auto line = gpio::header_line(pin)) lines.push_back(*line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string config_lines(const std::vector<int>& lines) {
    if (lines.empty()) {
        return "# tiltor: no output of this machine is on the Pi's header: nothing to add\n";
    }
    return "# tiltor: the machine's outputs on the Pi's header driven low from early boot, before\n"
           "# tiltor runs. Add to /boot/firmware/config.txt (/boot/config.txt before bookworm).\n"
           "gpio=" +
           joined(lines) + "=op,dl\n";
}

std::vector<std::string> warnings(const std::vector<int>& lines) {
    std::vector<std::string> said;
    for (int line : lines) {
        const std::string gpio = "GPIO " + std::to_string(line);
        if (line == 2 || line == 3) {
            said.push_back(gpio +
                           " has a 1.8 kOhm pull-up on the Pi's board: its output is high "
                           "whenever nothing drives it low; move the output to another line");
        } else if (line <= 8) {
            said.push_back(gpio +
                           " is pulled up from power-on until the firmware reads "
                           "config.txt: a driver on it conducts for that moment; a line "
                           "above 8 (pulled down at power-on) is safer for a coil");
        } else if (line == 14 || line == 15) {
            said.push_back(gpio +
                           " carries the serial console while the Pi boots: switch it off "
                           "(enable_uart=0 in config.txt, no console=serial0 in "
                           "cmdline.txt) or move the output");
        }
    }
    return said;
}

std::set<int> lines_held_low(std::istream& config_txt) {
    std::set<int> held;
    for (std::string text; std::getline(config_txt, text);) {
        text = text.substr(0, text.find('#'));
        text.erase(std::remove_if(text.begin(), text.end(), ::isspace), text.end());
        if (text.rfind("gpio=", 0) != 0) continue;
        const size_t equals = text.find('=', 5);
        if (equals == std::string::npos) continue;
        const std::string options = "," + text.substr(equals + 1) + ",";
        if (options.find(",op,") == std::string::npos || options.find(",dl,") == std::string::npos)
            continue;
        for (int line : line_list(text.substr(5, equals - 5))) held.insert(line);
    }
    return held;
}

std::string installed_config_line(const gpio::PinPlan& plan) {
    const std::vector<int> lines = output_lines(plan);
    for (const char* path : CONFIG_FILES) {
        std::ifstream file(path);
        if (!file.is_open()) continue;
        const std::set<int> held = lines_held_low(file);
        std::vector<int> floating;
        for (int line : lines) {
            if (!held.count(line)) floating.push_back(line);
        }
        if (floating.empty()) {
            return std::string("boot: ") + path +
                   " holds every output on the header low from "
                   "power-on";
        }
        return std::string("boot: ") + path + " leaves GPIO " + joined(floating) +
               " to its power-on state until tiltor runs: add gpio=" + joined(lines) +
               "=op,dl (tiltor_server --boot-config prints it)";
    }
    if (lines.empty()) return "boot: no output of the machine is on the Pi's header";
    return "boot: no config.txt in /boot/firmware or /boot (not Raspberry Pi OS?): the outputs on "
           "GPIO " +
           joined(lines) + " are not held low from power-on";
}

int print_boot_config(const ServerSettings& settings, std::ostream& out, std::ostream& said) {
    std::vector<int> lines;
    try {
        lines = output_lines(machine::Machine::pin_plan(settings.documents()));
    } catch (const std::exception& error) {
        said << error.what() << std::endl;
        return 1;
    }
    out << config_lines(lines) << std::flush;
    for (const auto& warning : warnings(lines)) said << "warning: " << warning << "\n";
    said << std::flush;
    return 0;
}

}  // namespace tiltor_driver::server::boot

/*
 * Turns the machine's pin plan into the firmware's gpio= line, and reads an installed config.txt
 * back to see which of those lines it already drives low. Both paths start at output_lines:
 * print_boot_config passes the result to config_lines and warnings, while installed_config_line
 * compares it with the set that lines_held_low collects. That collection walks the file and its
 * includes recursively, with one Sections object and one result set shared by the whole walk. A
 * section that cannot be matched for certain counts as not applying, so doubt shows up as a line
 * left floating rather than as one held.
 */
#include "modes/boot_config/BootConfig.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tiltor/DriverFactory.h"
#include "tiltor/gpio/Boards.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server::boot {
namespace {

// Tried in this order, and the first that opens decides alone: the second is not read as a
// supplement.
const char* const CONFIG_FILES[] = {"/boot/firmware/config.txt", "/boot/config.txt"};

std::string joined(const std::vector<int>& lines) {
    std::string text;
    for (int line : lines) text += (text.empty() ? "" : ",") + std::to_string(line);
    return text;
}

// "5,6,13" or "0-8,14": every line named.
std::vector<int> line_list(const std::string& text) {
    // Keeps the order of the text and any duplicates; read_held_low puts the result into a set.
    std::vector<int> lines;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        try {
            // "0-8" splits at the dash into first 0 and last 8; "14" has no dash, so substr takes
            // the whole item and last equals first. An item that starts with a dash leaves stoi an
            // empty string, which throws and skips that item alone.
            const size_t dash = item.find('-');
            const int first = std::stoi(item.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            // The bound of 64 keeps a mistyped range such as 0-999999999 from filling memory; a
            // reversed range such as 8-5 adds nothing.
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
        // A pin without a header line, such as one on an expander, yields no value here and drops
        // out: the firmware's gpio= line cannot reach it.
        if (const auto line = gpio::header_line(pin)) lines.push_back(*line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string config_lines(const std::vector<int>& lines) {
    // Without this case the text would end in "gpio==op,dl", a directive that names no line.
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
        // Tested before the range below, which also contains 2 and 3: their pull-up is a resistor
        // on the board that no firmware setting removes, so they need the stronger advice.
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

std::set<std::string> model_filters(const std::string& compatible) {
    // The firmware's model sections, and which of them each Pi sees (a Pi 400 sees [pi4] too).
    static const std::pair<const char*, std::set<std::string>> MODELS[] = {
        {"raspberrypi,5-model-b", {"pi5"}},
        {"raspberrypi,500", {"pi5", "pi500"}},
        {"raspberrypi,5-compute-module", {"pi5", "cm5"}},
        {"raspberrypi,4-model-b", {"pi4"}},
        {"raspberrypi,400", {"pi4", "pi400"}},
        {"raspberrypi,4-compute-module", {"pi4", "cm4"}},
        {"raspberrypi,4-compute-module-s", {"pi4", "cm4s"}},
        {"raspberrypi,3-model-b-plus", {"pi3", "pi3+"}},
        {"raspberrypi,3-model-a-plus", {"pi3", "pi3+"}},
        {"raspberrypi,3-model-b", {"pi3"}},
        {"raspberrypi,3-compute-module", {"pi3", "cm3"}},
        {"raspberrypi,2-model-b", {"pi2"}},
        {"raspberrypi,model-zero-2-w", {"pi0", "pi0w", "pi02"}},
        {"raspberrypi,model-zero-w", {"pi0", "pi0w"}},
        {"raspberrypi,model-zero", {"pi0"}},
        {"raspberrypi,model-b-plus", {"pi1"}},
        {"raspberrypi,model-b", {"pi1"}},
        {"raspberrypi,model-a-plus", {"pi1"}},
        {"raspberrypi,model-a", {"pi1"}},
    };
    // The names are separated by whitespace here; this_pis_filters converts the device tree's own
    // separators first.
    std::istringstream names(compatible);
    for (std::string name; names >> name;) {
        for (const auto& [model, filters] : MODELS) {
            // Compared whole, so "raspberrypi,3-model-b" does not match its "-plus" sibling, and
            // the order of the table does not matter. For "raspberrypi,400 brcm,bcm2711" the first
            // word already returns pi4 and pi400.
            if (name == model) return filters;
        }
    }
    // With no filters every model section fails to apply, and only lines outside sections or under
    // [all] count.
    return {};
}

namespace {

// The top file has depth 0 and a file at depth 4 opens no more, so a chain of at most four nested
// includes is read.
constexpr int MAX_INCLUDE_DEPTH = 4;  // a file that includes itself ends here

// The sections in force, by kind ("model", "HDMI", …): a header replaces its kind's, [all]
// clears them; a line applies while every section in force is one this Pi is sure to match.
class Sections {
public:
    explicit Sections(const std::set<std::string>& filters) : filters(filters) {}
    // Takes "[pi4]" or "[pi4][HDMI:0]"; false for any other line.
    bool take(const std::string& line) {
        // Expects the line without whitespace and comment, as read_held_low prepares it; an
        // indented header would otherwise be missed.
        if (line.empty() || line.front() != '[') return false;
        // Each turn handles one bracket pair: in "[pi4][HDMI:0]" the first closes at index 4 and
        // the next opens at 5. An unclosed bracket ends the loop, but the line still counts as a
        // header.
        for (size_t open = 0; open < line.size() && line[open] == '[';) {
            const size_t close = line.find(']', open);
            if (close == std::string::npos) break;
            const std::string filter = line.substr(open + 1, close - open - 1);
            if (filter == "all") {
                in_force.clear();
            } else {
                // [pi5] after [pi4] replaces it, as both are of kind "model"; [HDMI:1] after [pi4]
                // is added, and then both must match.
                in_force[kind(filter)] = filter;
            }
            open = close + 1;
        }
        return true;
    }
    bool apply() const {
        for (const auto& [kind, filter] : in_force) {
            // Any kind other than "model" depends on something not examined here, so its mere
            // presence blocks the lines below it.
            if (kind != "model" || !filters.count(filter)) return false;
        }
        return true;
    }

private:
    std::string kind(const std::string& filter) const {
        // Checked before the general cut, which would turn "pi4" into "pi" and "cm4" into "cm":
        // two kinds that would no longer replace each other. The cut itself makes "HDMI:1" into
        // "HDMI" and "gpio4=1" into "gpio", and leaves "none" whole.
        if (filter.rfind("pi", 0) == 0 || filter.rfind("cm", 0) == 0) return "model";
        return filter.substr(0, filter.find_first_of(":=0123456789"));
    }

    // A reference, so the set must outlive this object; lines_held_low keeps its Sections within
    // the call that received the set.
    const std::set<std::string>& filters;
    std::map<std::string, std::string> in_force;
};

// Sections is passed by reference through the recursion, so a header in an included file stays in
// force for the lines after the include.
void read_held_low(std::istream& config_txt, Sections& sections, const IncludeOpener& open,
                   int depth, std::set<int>& held) {
    for (std::string text; std::getline(config_txt, text);) {
        text = text.substr(0, text.find('#'));
        // Kept with its spaces because "include" is divided from its file name by one; headers and
        // gpio= lines are matched on the squeezed text.
        const std::string words = text;
        text.erase(std::remove_if(text.begin(), text.end(), ::isspace), text.end());
        // take() must run first, even while the current section does not apply: otherwise no later
        // header could end that section.
        if (sections.take(text) || !sections.apply()) continue;
        std::istringstream parts(words);
        std::string directive, name;
        // Needs two words, so "gpio=5=op,dl" falls through to the test below.
        if (parts >> directive >> name && directive == "include") {
            // An empty opener, the default of lines_held_low, skips includes.
            if (!open || depth >= MAX_INCLUDE_DEPTH) continue;
            if (auto included = open(name))
                read_held_low(*included, sections, open, depth + 1, held);
            continue;
        }
        if (text.rfind("gpio=", 0) != 0) continue;
        // In "gpio=5,6=op,dl" the search starts behind the first equals sign and finds the second
        // at index 8, leaving "5,6" as the lines and "op,dl" as the options.
        const size_t equals = text.find('=', 5);
        if (equals == std::string::npos) continue;
        // The added commas let each option be found as a whole word, at either end of the list
        // too: "op,dl" becomes ",op,dl,".
        const std::string options = "," + text.substr(equals + 1) + ",";
        if (options.find(",op,") == std::string::npos || options.find(",dl,") == std::string::npos)
            continue;
        for (int line : line_list(text.substr(5, equals - 5))) held.insert(line);
    }
}

// This Pi's model sections, by its device tree (the unit hides /proc).
std::set<std::string> this_pis_filters() {
    std::ifstream file("/sys/firmware/devicetree/base/compatible");
    std::string compatible((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The device tree ends each name with a NUL, which the whitespace split in model_filters would
    // not see. An unreadable file gives an empty text and so no filters.
    std::replace(compatible.begin(), compatible.end(), '\0', ' ');
    return model_filters(compatible);
}

}  // namespace

std::set<int> lines_held_low(std::istream& config_txt, const std::set<std::string>& filters,
                             const IncludeOpener& open) {
    std::set<int> held;
    Sections sections(filters);
    read_held_low(config_txt, sections, open, 0, held);
    return held;
}

std::string installed_config_line(const gpio::PinPlan& plan) {
    const std::vector<int> lines = output_lines(plan);
    for (const char* path : CONFIG_FILES) {
        std::ifstream file(path);
        if (!file.is_open()) continue;
        // Keeps the trailing slash, so an included name is looked up beside the config.txt that
        // names it.
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
        const std::set<int> held =
            lines_held_low(file, this_pis_filters(), [&](const std::string& name) {
                auto included = std::make_unique<std::ifstream>(folder + name);
                return included->is_open() ? std::unique_ptr<std::istream>(std::move(included))
                                           : nullptr;
            });
        std::vector<int> floating;
        for (int line : lines) {
            if (!held.count(line)) floating.push_back(line);
        }
        if (floating.empty()) {
            return std::string("boot: ") + path +
                   " holds every output on the header low from "
                   "power-on";
        }
        // Names two lists: with outputs 5, 6 and 13 of which 5 and 6 are held, GPIO 13 is
        // reported, but the line to add carries all three.
        return std::string("boot: ") + path + " leaves GPIO " + joined(floating) +
               " to its power-on state until tiltor runs: add gpio=" + joined(lines) +
               "=op,dl (tiltor_server --boot-config prints it)";
    }
    // Reached only when neither file could be opened.
    if (lines.empty()) return "boot: no output of the machine is on the Pi's header";
    return "boot: no config.txt in /boot/firmware or /boot (not Raspberry Pi OS?): the outputs on "
           "GPIO " +
           joined(lines) + " are not held low from power-on";
}

int print_boot_config(const ServerSettings& settings, std::ostream& out, std::ostream& said) {
    std::vector<int> lines;
    try {
        // Planned before anything is printed, so a failure leaves `out` empty.
        lines = output_lines(machine::Machine::pin_plan(settings.documents()));
    } catch (const std::exception& error) {
        said << error.what() << std::endl;
        return 1;
    }
    out << config_lines(lines) << std::flush;
    // Warnings go to the other stream so that `out` holds nothing but text fit for config.txt.
    for (const auto& warning : warnings(lines)) said << "warning: " << warning << "\n";
    said << std::flush;
    return 0;
}

}  // namespace tiltor_driver::server::boot

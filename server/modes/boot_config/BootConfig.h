#pragma once
// The firmware's part of a safe power-on: for the 20-40 s before tiltor runs, the Pi's lines
// float or carry their pulls (GPIO 0-8 up), so a driver transistor on one may conduct. The
// config.txt line `gpio=<lines>=op,dl` makes the firmware drive them low from early boot.
// tiltor_server --boot-config prints it for the machine's outputs on the header; --check says
// whether the installed config.txt holds it.

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ServerSettings.h"
#include "tiltor/gpio/Board.h"

namespace tiltor_driver::server::boot {

/// The GPIO lines (BCM numbers, ascending) of the plan's outputs on the Pi's header.
std::vector<int> output_lines(const gpio::PinPlan& plan);
/// What to add to config.txt for them: comments and one gpio= line (only a comment for none).
std::string config_lines(const std::vector<int>& lines);
/// What the firmware's line cannot make safe for some of them, one text each.
std::vector<std::string> warnings(const std::vector<int>& lines);
/// The model filters of config.txt's conditional sections this Pi matches ("pi4", "pi400", …)
/// by the device tree's compatible list ("raspberrypi,400 brcm,bcm2711"); none for another.
std::set<std::string> model_filters(const std::string& compatible);
/// Opens a file that config.txt includes, by its name there; null when it cannot.
using IncludeOpener = std::function<std::unique_ptr<std::istream>(const std::string& name)>;
/// The lines a config.txt drives low as outputs, read as the firmware reads it: gpio= lines
/// with both "op" and "dl" (lists and ranges such as 5,6,13 or 0-8) where they apply on a Pi of
/// `filters` ([all] and the model sections it matches; a section it cannot be sure of, such as
/// [none], [tryboot], [HDMI:1] or [gpio4=1], holds nothing), and in the files `include` names.
std::set<int> lines_held_low(std::istream& config_txt, const std::set<std::string>& filters = {},
                             const IncludeOpener& open = nullptr);
/// For --check: one line saying whether the first of /boot/firmware/config.txt and
/// /boot/config.txt holds the plan's outputs low from power-on.
std::string installed_config_line(const gpio::PinPlan& plan);

/// tiltor_server --boot-config: the lines to `out`, the warnings to `said`. 0, or 1 (and the
/// reason to `said`) when the documents cannot be read.
int print_boot_config(const ServerSettings& settings, std::ostream& out, std::ostream& said);

}  // namespace tiltor_driver::server::boot

#include "modes/check/BringUpCheck.h"

#include <sstream>

#include "modes/boot_config/BootConfig.h"
#include "modes/check/PiFacts.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server::check {

int bring_up_check(const ServerSettings& s, std::ostream& report) {
    // The report comes whole, after the driver's own lines.
    std::ostringstream out;
    out << "check: the " << s.board << " board, the documents in the settings\n";
    bool drivable = true;
    try {
        machine::Options options;
        options.board = s.board_settings();
        options.scan = s.scan_options();
        options.scan.priority = 0;  // ordinary scheduling: a check needs no real-time thread
        options.scan.cpu = -1;
        options.log_pin_operations = false;  // a line per pin operation would bury the report
        options.rules_checked_only = true;   // a switch closed at start must not fire a coil
        const machine::Documents documents = s.documents();
        machine::Machine machine(documents, options);
        const machine::BringUpReport found = machine.bring_up_check();
        for (const auto& line : found.board) out << line << "\n";
        const gpio::PinPlan plan = machine::Machine::pin_plan(documents);
        if (s.board != "gpiod") {  // the gpiod board refused them above, as a problem
            for (const auto& line : machine::Machine::pi_refusals(documents))
                out << "warning: " << line << ": the Pi refuses this (--board=gpiod stops here)\n";
        }
        out << boot::installed_config_line(plan) << "\n";
        for (const auto& line : pi_facts("/", s.i2c_bus, !plan.expanders.empty(), s.lock_memory))
            out << line << "\n";
        if (s.lisy_port != 0) {  // the numbers MPF's config must use
            for (const auto& line : machine.catalogue().listing()) out << line << "\n";
        }
        for (const auto& line : found.switches) out << line << "\n";
    } catch (const std::exception& error) {
        // The board and the documents stop at their first fault: one problem, with its fix.
        out << "problem: " << error.what() << "\n";
        drivable = false;
    }
    out << (drivable ? "result: the machine can be driven; every output is low\n"
                     : "result: the machine cannot be driven (1 problem)\n");
    report << out.str() << std::flush;
    return drivable ? 0 : 1;
}

}  // namespace tiltor_driver::server::check

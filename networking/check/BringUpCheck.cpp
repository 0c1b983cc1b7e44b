/*
 * Builds the configured machine once without serving it, and writes a report on what it finds.
 * bring_up_check makes the board and drivers, lists the board, boot and Pi facts, lets the scanner
 * run a few passes, and then names the switches that read closed or that change with a longer
 * settle time. The first exception ends the examination and turns the result to 1, but the lines
 * collected so far are still printed.
 */
#include "networking/check/BringUpCheck.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "DriverFactory.h"
#include "gpio/Boards.h"
#include "gpio/SimulatedBoard.h"
#include "networking/MachineFiles.h"
#include "networking/boot/BootConfig.h"
#include "networking/check/PiFacts.h"
#include "networking/lisy/Numbering.h"
#include "networking/machine/Machine.h"

namespace tiltor_driver::networking::check {
namespace {

using Clock = std::chrono::steady_clock;

// A few passes after the start: each switch read, and read again.
void wait_for_passes(input::InputDriver& input, uint64_t passes) {
    // A scanner that hangs must not hang the check, so the wait gives up after 2 seconds. The
    // caller is not told which of the two ended it and goes on with the switch states as they are.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (input.get_scan_statistics().passes < passes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A settle too short for the harness shows as a switch that reads otherwise given more time.
void report_settle(input::InputDriver& input, const ServerSettings& s, std::ostream& out) {
    // The messages below say "ten times" in words, so they must change with this factor. With a
    // settle time of 500 ns the second reading waits 5000 ns.
    constexpr unsigned SLOWER = 10;
    const auto differing = input.switches_read_differently(SLOWER);
    const std::string settle =
        std::to_string(s.settle.count()) + " ns" +
        (s.row_settle.count() > 0
             ? " (" + std::to_string(s.row_settle.count()) + " ns more after a row change)"
             : "");
    if (differing.empty()) {
        out << "settle: every switch reads the same with the settle time, " << settle
            << ", and with ten times it\n";
        return;
    }
    for (const auto& name : differing) {
        out << "settle: switch \"" << name << "\" reads otherwise with ten times the settle time ("
            << settle << "): raise settle-nanoseconds or row-settle-nanoseconds until it reads "
            << "the same\n";
    }
}

}  // namespace

int bring_up_check(const ServerSettings& s, std::ostream& report) {
    // The report comes whole, after the driver's own lines.
    std::ostringstream out;
    // Collected in a local stream and copied to report in one go at the end.
    out << "check: the " << s.board << " board, the documents in the settings\n";
    bool drivable = true;
    try {
        auto board = gpio::make_board(s.board_settings());
        // A line per pin operation would bury the report.
        if (auto simulated = std::dynamic_pointer_cast<gpio::SimulatedBoard>(board))
            simulated->set_logging(false);
        MachineFiles f(s);
        input::ScanOptions scan = s.scan_options();
        // Applied to a copy of the options, so the settings keep their priority for a later run.
        scan.priority = 0;  // ordinary scheduling: a check needs no real-time thread
        scan.cpu = -1;
        // The null stands for the rule engine: without one, no switch rule can fire a coil during
        // the check, and the rule document is not examined.
        Machine machine(
            board,
            get_Drivers(f.pins, f.matrix, f.solenoids, f.lamps, f.sounds, f.displays, scan, board),
            nullptr);
        for (const auto& line : board->describe()) out << line << "\n";
        // A second set made from the same settings, because get_Drivers has already been handed
        // the first.
        MachineFiles documents(s);
        const gpio::PinPlan plan =
            get_PinPlan(documents.pins, documents.matrix, documents.solenoids, documents.lamps,
                        documents.sounds, documents.displays);
        out << boot::installed_config_line(plan) << "\n";
        for (const auto& line : pi_facts("/", s.i2c_bus, !plan.expanders.empty(), s.lock_memory))
            out << line << "\n";
        if (s.lisy_port != 0) {  // the numbers MPF's config must use
            for (const auto& line :
                 lisy::Numbering::from_documents(s.lamp_config, s.solenoid_config).listing())
                out << line << "\n";
        }
        // Five passes have to be complete before the states are read, or a closed switch might not
        // have been seen yet.
        wait_for_passes(*machine.input(), 5);
        int closed = 0;
        for (const auto& state : machine.input()->get_switches()) {
            if (!state.closed) continue;
            ++closed;
            // Only a remark: a closed switch does not make the machine undrivable. The int()
            // prints the address as a number even if its type is character sized.
            out << "switch \"" << state.name << "\" (address " << int(state.address)
                << ") reads closed at start: stuck, shorted, or held (a ball in the outhole "
                   "is fine)\n";
        }
        if (closed == 0) out << "switches: every switch reads open\n";
        machine.shutdown();
        // Takes its own readings after the machine's shutdown, but before release, while the board
        // is still held.
        report_settle(*machine.input(), s, out);
        board->release();
    } catch (const std::exception& error) {
        // The board and the documents stop at their first fault: one problem, with its fix.
        out << "problem: " << error.what() << "\n";
        drivable = false;
    }
    out << (drivable ? "result: the machine can be driven; every output is low\n"
                     : "result: the machine cannot be driven (1 problem)\n");
    report << out.str() << std::flush;
    // main returns this as the exit status of the process, so a script can test it without reading
    // the report.
    return drivable ? 0 : 1;
}

}  // namespace tiltor_driver::networking::check

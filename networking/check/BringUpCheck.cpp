#include "networking/check/BringUpCheck.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "DriverFactory.h"
#include "gpio/Boards.h"
#include "gpio/SimulatedBoard.h"
#include "networking/MachineFiles.h"

namespace tiltor_driver::networking::check {
namespace {

using Clock = std::chrono::steady_clock;

// A few passes after the start: each switch read, and read again.
void wait_for_passes(input::InputDriver& input, uint64_t passes) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (input.get_scan_statistics().passes < passes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int bring_up_check(const ServerSettings& s, std::ostream& report) {
    // The report comes whole, after the driver's own lines.
    std::ostringstream out;
    out << "check: the " << s.board << " board, the documents in the settings\n";
    int problems = 0;
    auto problem = [&](const std::string& what) {
        out << "problem: " << what << "\n";
        ++problems;
    };
    try {
        auto board = gpio::make_board({s.board, s.gpio_chip, s.i2c_bus, s.board_costs});
        // A line per pin operation would bury the report.
        if (auto simulated = std::dynamic_pointer_cast<gpio::SimulatedBoard>(board))
            simulated->set_logging(false);
        MachineFiles f(s);
        input::ScanOptions scan;
        scan.period = s.scan_period;
        Drivers drivers =
            get_Drivers(f.pins, f.matrix, f.solenoids, f.lamps, f.sounds, f.displays, scan, board);
        for (const auto& line : board->describe()) out << line << "\n";
        wait_for_passes(*drivers.input, 5);
        int closed = 0;
        for (const auto& state : drivers.input->get_switches()) {
            if (!state.closed) continue;
            ++closed;
            out << "switch \"" << state.name << "\" (address " << int(state.address)
                << ") reads closed at start: stuck, shorted, or held (a ball in the outhole "
                   "is fine)\n";
        }
        if (closed == 0) out << "switches: every switch reads open\n";
        drivers.output->switch_to_safe_state();
        drivers.input->stop_scanning();
        board->release();
    } catch (const std::exception& error) {
        problem(error.what());
    }
    if (problems == 0) {
        out << "result: the machine can be driven; every output is low\n";
    } else {
        out << "result: the machine cannot be driven (" << problems << " problem"
            << (problems == 1 ? "" : "s") << ")\n";
    }
    report << out.str() << std::flush;
    return problems == 0 ? 0 : 1;
}

}  // namespace tiltor_driver::networking::check

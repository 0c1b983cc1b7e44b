/*
 * Turns switch readings into lines of text for the person setting up a machine. closed_at_start()
 * needs the scanner running, since it waits for passes; settle_report() needs it stopped, since
 * the switches are then read afresh through the driver. Both return at least one line, so a good
 * result is reported too.
 */
#include "machine/BringUp.h"

#include <chrono>
#include <thread>

namespace tiltor_driver::machine {
namespace {

using Clock = std::chrono::steady_clock;

// A few passes after the start: each switch read, and read again.
void wait_for_passes(input::InputDriver& input, uint64_t passes) {
    // Gives up after two seconds, so a scanner that makes no passes cannot hold the caller for
    // ever; the switches are then reported as they stand.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (input.get_scan_statistics().passes < passes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

std::vector<std::string> closed_at_start(input::InputDriver& input) {
    // ScanPacer counts a pass when it starts, so a count of 5 means at least four have finished.
    wait_for_passes(input, 5);
    std::vector<std::string> lines;
    for (const auto& state : input.get_switches()) {
        if (!state.closed) continue;
        lines.push_back("switch \"" + state.name + "\" (address " +
                        std::to_string(int(state.address)) +
                        ") reads closed at start: stuck, shorted, or held (a ball in the outhole "
                        "is fine)");
    }
    if (lines.empty()) lines.push_back("switches: every switch reads open");
    return lines;
}

std::vector<std::string> settle_report(input::InputDriver& input, const input::ScanOptions& scan) {
    // The messages below say "ten times" in words and must change with this number.
    constexpr unsigned SLOWER = 10;
    const auto differing = input.switches_read_differently(SLOWER);
    // A settle time of 800 and a row settle of 400 give "800 ns (400 ns more after a row change)";
    // a row settle of 0 leaves the brackets out.
    const std::string settle =
        std::to_string(scan.settle.count()) + " ns" +
        (scan.row_settle.count() > 0
             ? " (" + std::to_string(scan.row_settle.count()) + " ns more after a row change)"
             : "");
    if (differing.empty()) {
        return {"settle: every switch reads the same with the settle time, " + settle +
                ", and with ten times it"};
    }
    std::vector<std::string> lines;
    for (const auto& name : differing) {
        lines.push_back("settle: switch \"" + name +
                        "\" reads otherwise with ten times the settle time (" + settle +
                        "): raise settle-nanoseconds or row-settle-nanoseconds until it reads "
                        "the same, and check the data line's external pull-up (a few kOhm to "
                        "3.3 V: the Pi's own, ~50 kOhm, is too weak for the harness)");
    }
    return lines;
}

}  // namespace tiltor_driver::machine

// The safety figures on the simulated board's Pi 4 model:
//  - how long after a real-time thread stands still the heartbeat stops (goal <= 20 ms);
//  - how long a stop takes to switch every output off while commands storm in (goal <= 100 ms).
// --safe-state's figure needs the library's inner seams: tests/seams/safe_state_bench.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Examples.h"
#include "Figures.h"
#include "QuietLogs.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/machine/Machine.h"
#include "tiltor/safety/Heartbeat.h"

using namespace tiltor_driver;
using Clock = std::chrono::steady_clock;

namespace {

using bench::example;
using bench::quiet_log;

constexpr int HEARTBEAT_PIN = 25;

// Fractional milliseconds, not a truncated count: a duration of 1 500 000 ns becomes 1.5.
double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The row, and the p99 as the figure.
void in_milliseconds(const std::string& name, const std::string& what,
                     const std::vector<double>& samples) {
    const auto s = bench::summarize(samples);
    char text[120];
    std::snprintf(text, sizeof text, "median %.1f ms   p99 %.1f ms   (n=%zu)", s.median, s.p99,
                  samples.size());
    bench::row(what, text);
    bench::figure(name, s.p99, "ms");
}

// Forty runs share one board, but each has its own counter thread and its own Heartbeat. The
// Heartbeat sees the thread only through the lambda that reads `turns`, so a counter that stops
// moving is the stall.
void heartbeat_after_a_stall() {
    auto board = std::make_shared<gpio::SimulatedBoard>();
    board->set_logging(false);
    board->set_costs(gpio::BoardCosts::parse("pi4"));
    board->set_mode(HEARTBEAT_PIN, gpio::PinMode::output);
    std::vector<double> samples;
    for (int run = 0; run < 40; ++run) {
        // Declared ahead of the thread and the Heartbeat because both read them by reference and
        // must be gone first.
        std::atomic<uint64_t> turns{0};
        std::atomic<bool> still{false}, ending{false};
        std::thread thread([&] {  // a real-time thread's rounds, one a millisecond
            while (!ending) {
                // A stalled thread keeps looping and merely stops counting, so it can still notice
                // `ending` and be joined.
                if (!still) ++turns;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        {
            safety::Heartbeat heartbeat(board, HEARTBEAT_PIN,
                                        {{"the scanner", [&] { return turns.load(); }}}, {},
                                        [](const std::string&) {});
            // Time for some twenty counted rounds, so that the Heartbeat has seen progress before
            // the stall.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The stall starts after the thread's last round.
            const uint64_t last = turns;
            still = true;
            while (turns != last) {
            }
            const auto stalled = Clock::now();
            while (heartbeat.beating()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            // The end point is the board's own record of the pin's last fall, so the 50 us polling
            // above decides when the wait ends, not the length measured.
            samples.push_back(milliseconds(board->last_fall(HEARTBEAT_PIN) - stalled));
        }
        // Set once the inner block has destroyed the Heartbeat; without it the join below would
        // never return.
        ending = true;
        thread.join();
    }
    in_milliseconds("heartbeat_stop_after_stall_p99", "heartbeat low after a thread stalls",
                    samples);
}

// Each run builds a new board and machine, so no run starts with outputs that an earlier one
// switched off.
void outputs_off_during_a_storm() {
    std::vector<double> samples;
    for (int run = 0; run < 20; ++run) {
        auto board = std::make_shared<gpio::SimulatedBoard>();
        board->set_logging(false);
        board->set_costs(gpio::BoardCosts::parse("pi4,i2c=400"));
        // Each driver built sets its loggers up anew: its lines go nowhere.
        const int output = dup(STDOUT_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY);
        // Empties the buffer while descriptor 1 is still the real output; otherwise figures
        // already printed could end up in /dev/null.
        std::fflush(stdout);
        dup2(nowhere, STDOUT_FILENO);
        machine::Options options;
        options.log = quiet_log();
        machine::Machine machine(machine::documents_in(TILTOR_EXAMPLES_DIR, false), board, options);
        // Text buffered during construction has to go out before the real output is restored, or
        // it would appear among the figures.
        std::fflush(stdout);
        dup2(output, STDOUT_FILENO);
        close(output);
        close(nowhere);
        std::atomic<bool> storming{true};
        std::vector<std::thread> storm;
        for (int t = 0; t < 4; ++t) {  // the command socket's threads
            // `t` is captured by value because the loop changes it while the threads run.
            storm.emplace_back([&, t] {
                const auto& items = machine.catalogue();
                for (size_t i = 0; storming; ++i) {
                    // The offset `t` spreads the threads over the items: with 3 lamps, thread 2
                    // takes 2, 0, 1, and so on. Each of the three lists needs at least one entry,
                    // as its size is the divisor.
                    machine.execute(
                        {"lamps", items.lamps[(i + t) % items.lamps.size()], "activate", ""});
                    machine.execute({"flippers", items.flippers[(i + t) % items.flippers.size()],
                                     "activate", ""});
                    machine.execute({"solenoids", items.solenoids[(i + t) % items.solenoids.size()],
                                     "trigger", ""});
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto signalled = Clock::now();
        // Called with all four threads still sending, so the stop competes with their commands
        // until it returns.
        machine.switch_off();
        // Taken before the storm is ended, which keeps the joins out of the figure.
        samples.push_back(milliseconds(Clock::now() - signalled));
        storming = false;
        // The threads use `machine` and `storming` by reference, so they must finish before this
        // run's scope closes.
        for (auto& thread : storm) thread.join();
    }
    in_milliseconds("outputs_off_at_stop_storm_p99",
                    "every output off at a stop, commands storming", samples);
}

}  // namespace

// The exit status does not depend on the figures; the goals are for the reader to compare.
int main() {
    std::printf("Safety (simulated board, Pi 4 model)\n");
    heartbeat_after_a_stall();
    outputs_off_during_a_storm();
    return 0;
}

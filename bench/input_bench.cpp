// Input side figures on the silent simulated board:
//  - what a pass over 8, 32 and 64 switches costs (the scanner's statistics), and its ratio to
//    the settle-time limit (switches x 0.8 us, the least a pass can take);
//  - time from a switch's change on the board to handle(), for 1 and 50 handlers;
//  - closures missed while every CPU it may use is busy (a game's load), with ordinary and
//  real-time
//    scanning.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "Figures.h"
#include "Load.h"
#include "QuietLogs.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"

using namespace tiltor_driver;
using namespace tiltor_driver::input;
using Clock = std::chrono::steady_clock;

namespace {

using bench::quiet_log;

const char* const MATRIX_PINS = R"({"row":{"A":1,"B":2,"C":3},"col":{"A":4,"B":5,"C":6},"data":7})";

// A matrix of `switches` switches (addresses 0 up), bounce time 0, all of priority 1.
std::string matrix_of(int switches) {
    std::string text = R"({"global_bounce_time": 0, "input_matrix": [)";
    for (int i = 0; i < switches; ++i) {
        text += (i ? "," : "") + std::string(R"({"name": "s)") + std::to_string(i) +
                R"(", "address": )" + std::to_string(i) + R"(, "priority": 1})";
    }
    return text + "]}";
}

// The board of the driver built last.
std::shared_ptr<gpio::SimulatedBoard> board;

std::shared_ptr<InputDriver> input_driver(int switches, const ScanOptions& scan,
                                          const std::string& costs = "none") {
    board = std::make_shared<gpio::SimulatedBoard>();
    board->set_logging(false);
    board->set_costs(gpio::BoardCosts::parse(costs));
    std::istringstream pins(MATRIX_PINS), matrix(matrix_of(switches));
    auto driver = get_InputDriver(pins, matrix, scan, board, quiet_log());
    return driver;
}

// What a pass costs, from the scanner's own statistics over a second of the shortest period
// (on the Pi 4's costs: a period of 500 us, which a pass of 64 switches there fills).
void pass_cost(int switches, const std::string& costs = "none") {
    ScanOptions fastest;
    fastest.period = std::chrono::microseconds(costs == "none" ? 100 : 500);
    auto driver = input_driver(switches, fastest, costs);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ScanStatistics statistics = driver->get_scan_statistics();
    const double mean = static_cast<double>(statistics.busy.count()) /
                        static_cast<double>(std::max<uint64_t>(statistics.passes, 1));
    const double limit = switches * 0.8;
    std::string prefix = costs == "none" ? "" : costs + "_";
    std::replace(prefix.begin(), prefix.end(), '-', '_');  // pi4-gpiomem: pi4_gpiomem_
    const std::string name = prefix + "scan_pass_" + std::to_string(switches);
    char text[128];
    std::snprintf(text, sizeof text, "%.1f us, %.2f x the settle-time limit of %.1f us (goal <= 2)",
                  mean, mean / limit, limit);
    bench::row(prefix + "a pass over " + std::to_string(switches) + " switches", text);
    bench::figure(name + "_mean", mean, "us");
    bench::figure(name + "_ratio", mean / limit, "x");
    if (costs != "none") {  // at the default period of 500 us
        bench::figure(prefix + "scanner_cpu_share_" + std::to_string(switches), 100 * mean / 500,
                      "percent");
    }
}

// Takes, for each closure it is given, the time since the simulated board's switch changed.
class TimingHandler : public EventHandler {
public:
    TimingHandler(const std::shared_ptr<InputDriver>& driver, std::vector<double>& latencies,
                  std::mutex& mutex)
        : latencies(latencies), mutex(mutex), subscription(driver->subscribe(*this, {})) {}
    void handle(Event& event) override {
        const auto now = Clock::now();
        const auto changed = board->last_switch_change(event.address);
        std::lock_guard<std::mutex> lock(mutex);
        latencies.push_back(std::chrono::duration<double, std::micro>(now - changed).count());
    }

private:
    std::vector<double>& latencies;
    std::mutex& mutex;
    const Subscription subscription;
};

// From a switch's change on the board until each of `handlers` handlers has it: the scan
// (paced at the default period) and the delivery.
void switch_to_handle(int handlers, int closures) {
    auto driver = input_driver(1, ScanOptions{});
    std::vector<double> latencies;
    std::mutex mutex;
    std::vector<std::unique_ptr<TimingHandler>> receivers;
    for (int i = 0; i < handlers; ++i)
        receivers.push_back(std::make_unique<TimingHandler>(driver, latencies, mutex));
    auto received = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return latencies.size();
    };
    int lost = 0;
    for (int i = 0; i < closures; ++i) {
        const size_t wanted = received() + static_cast<size_t>(handlers);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        board->set_switch(0, true);
        // One closure at a time: the figure is the latency, not a queue backlog.
        while (received() < wanted && Clock::now() < deadline) std::this_thread::yield();
        if (received() < wanted) ++lost;
        board->set_switch(0, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // read open, then again
    }
    if (lost > 0) std::printf("  (%d closures did not reach every handler within 2 s)\n", lost);
    receivers.clear();
    bench::latency("switch_to_handle_" + std::to_string(handlers),
                   "switch -> handle, " + std::to_string(handlers) + " handler(s)", latencies);
}

// Counts the closures it is given.
class ClosureCounter : public EventHandler {
public:
    explicit ClosureCounter(const std::shared_ptr<InputDriver>& driver)
        : subscription(driver->subscribe(*this, {})) {}
    void handle(Event&) override { ++count; }
    std::atomic<long> count{0};

private:
    const Subscription subscription;
};

// Closures held exactly `hold` (a real-time generator, busy-waiting) while a busy process runs
// on every CPU it may use: how many the scanner misses, per 100 000.
void missed_closures(std::chrono::microseconds hold, int scan_priority, int closures,
                     const std::string& costs = "none") {
    auto load = std::make_unique<bench::GameLoad>();
    ScanOptions scan;
    scan.priority = scan_priority;
    auto driver = input_driver(13, scan, costs);  // as many switches as the example machine
    ClosureCounter counter(driver);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool exact = false;
    std::thread generator([&] {
        exact = bench::realtime(80);
        for (int i = 0; i < closures; ++i) {
            board->set_switch(12, true);
            bench::busy_wait(hold);
            board->set_switch(12, false);
            bench::busy_wait(std::chrono::milliseconds(1));
        }
    });
    generator.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    load.reset();
    const double missed = 100000.0 * static_cast<double>(closures - counter.count) / closures;
    const std::string name =
        std::string("missed_closures_") + (hold.count() == 1000 ? "1ms" : "0_5ms") + "_" +
        (scan_priority > 0 ? "realtime" : "normal") + (costs == "none" ? "" : "_pi4_gpiomem");
    char text[128];
    std::snprintf(text, sizeof text, "%.0f per 100000 (%d closures%s)", missed, closures,
                  exact ? "" : "; generator not real-time: holds inexact");
    bench::row(name, text);
    bench::figure(name, missed, "per_100000");
    // Every CPU it may use busy at ordinary priority is what a game does to the default (real-time)
    // scanner.
    if (hold.count() == 1000 && scan_priority > 0 && costs == "none")
        bench::figure("missed_closures_1ms_game_load", missed, "per_100000");
}

}  // namespace

int main() {
    std::printf("Input side (simulated board, pin lines off)\n");
    for (int switches : {8, 32, 64}) pass_cost(switches);
    std::printf("The same on the Pi 4's cost model (the matrix on the Pi's own lines)\n");
    for (int switches : {13, 64}) pass_cost(switches, "pi4");
    std::printf("With the matrix's lines through the SoC's registers (gpio-fast-path)\n");
    for (const char* costs : {"pi3-gpiomem", "pi4-gpiomem", "pi5-gpiomem"}) pass_cost(64, costs);
    switch_to_handle(1, 2000);
    switch_to_handle(50, 200);
    std::printf("Closures missed with every CPU busy (hold 1 ms and 0.5 ms, 1 ms apart)\n");
    for (auto hold : {std::chrono::microseconds(1000), std::chrono::microseconds(500)}) {
        for (int priority : {0, 50}) missed_closures(hold, priority, 4000);
    }
    missed_closures(std::chrono::microseconds(1000), 50, 4000, "pi4-gpiomem");
    return 0;
}

// The example machine in one process on the simulated board's cost models (none, the Pi 4 with
// I2C at 100 and at 400 kHz): its five displays refreshing with full scores, its rules firing
// their expander coils, the scanner real-time as the server runs it.
//  - the display refresh rate: how often one digit is latched anew per second (goal >= 27, one
//    digit a millisecond over 36 digits);
//  - closures of 1 ms missed while a busy process runs on every CPU it may use (a game's load) and
//  the
//    slingshot's switch fires its coil on the expander through a rule;
//  - on the free board, how far the slingshot coil's pulses are from their configured length
//    under the game's load (the pulse timer's and the bus's precision).
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "Examples.h"
#include "Figures.h"
#include "Load.h"
#include "QuietLogs.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/input/EventHandler.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/machine/Machine.h"

using namespace tiltor_driver;
using Clock = std::chrono::steady_clock;

namespace {

using bench::example;
using bench::quiet_log;

constexpr int SCAN_PRIORITY = 50;  // the server's default
constexpr int SLINGSHOT_SWITCH = 8;
constexpr int SLINGSHOT_COIL = 66;
constexpr auto SLINGSHOT_PULSE = std::chrono::milliseconds(40);
constexpr int DISPLAY_ONE_SELECT = 89;
constexpr int DISPLAY_ONE_DIGITS = 7;

// The example's matrix without bounce times: presses 1 ms apart are each a closure.
std::string matrix_without_bounce() {
    nlohmann::json matrix = nlohmann::json::parse(example("matrix_config.json"));
    matrix["global_bounce_time"] = 0;
    for (auto& entry : matrix.at("input_matrix")) entry.erase("bounce_time");
    return matrix.dump();
}

// The example with its rules, on a board charging `costs`, every display showing eight digits.
struct Machine {
    // The bus's owner just below the scanner, as the server runs it.
    std::shared_ptr<gpio::SimulatedBoard> board =
        std::make_shared<gpio::SimulatedBoard>(SCAN_PRIORITY - 1);
    std::unique_ptr<machine::Machine> house;

    explicit Machine(const std::string& costs) {
        board->set_logging(false);
        board->set_costs(gpio::BoardCosts::parse(costs));
        machine::Documents documents = machine::documents_in(TILTOR_EXAMPLES_DIR, true);
        documents.matrix =
            (std::filesystem::temp_directory_path() / "tiltor_bench_matrix.json").string();
        std::ofstream(documents.matrix) << matrix_without_bounce();
        machine::Options options;
        options.scan.priority = SCAN_PRIORITY;
        options.log = quiet_log();
        house = std::make_unique<machine::Machine>(documents, board, options);
        std::filesystem::remove(documents.matrix);
        for (const auto& [number, digits] : house->catalogue().displays)
            house->execute({"displays", std::to_string(number), "write_score", "99999999"});
    }

    uint64_t rule_firings() const { return house->status().at("rule_firings"); }
};

// Latches of display 1's digits over two seconds, per digit.
double display_digit_hz(Machine& machine) {
    std::atomic<long> latches{0};
    const int observer = machine.board->add_write_observer([&](int pin, int level) {
        if (pin == DISPLAY_ONE_SELECT && level == 1) ++latches;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    machine.board->remove_write_observer(observer);
    return static_cast<double>(latches.load()) / 2.0 / DISPLAY_ONE_DIGITS;
}

class ClosureCounter : public input::EventHandler {
public:
    explicit ClosureCounter(const std::shared_ptr<input::InputDriver>& driver)
        : subscription(driver->subscribe(*this, {})) {}
    void handle(input::Event& event) override {
        if (event.address == SLINGSHOT_SWITCH) ++count;
    }
    std::atomic<long> count{0};

private:
    const input::Subscription subscription;
};

// The slingshot's switch held 1 ms, open 1 ms, `closures` times, by a real-time generator while
// a busy process runs on every CPU it may use: how many closures the scanner missed, per 100 000.
double missed_closures(Machine& machine, int closures) {
    auto load = std::make_unique<bench::GameLoad>();
    ClosureCounter counter(machine.house->switch_events());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread generator([&] {
        bench::realtime(80);
        for (int i = 0; i < closures; ++i) {
            machine.board->set_switch(SLINGSHOT_SWITCH, true);
            bench::busy_wait(std::chrono::milliseconds(1));
            machine.board->set_switch(SLINGSHOT_SWITCH, false);
            bench::busy_wait(std::chrono::milliseconds(1));
        }
    });
    generator.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    load.reset();
    return 100000.0 * static_cast<double>(closures - counter.count) / closures;
}

// |measured - configured| length of the slingshot coil's pulses, fired by its rule, in
// microseconds, under a game's load.
std::vector<double> pulse_length_errors(Machine& machine, int pulses) {
    bench::GameLoad load;
    gpio::SimulatedBoard& board = *machine.board;
    auto wait_for = [](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (!done() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return done();
    };
    std::vector<double> errors;
    for (int i = 0; i < pulses; ++i) {
        const auto before = board.last_rise(SLINGSHOT_COIL);
        board.set_switch(SLINGSHOT_SWITCH, true);
        const bool pulsed =
            wait_for([&] { return board.last_rise(SLINGSHOT_COIL) != before; }) && wait_for([&] {
                return board.last_fall(SLINGSHOT_COIL) > board.last_rise(SLINGSHOT_COIL);
            });
        board.set_switch(SLINGSHOT_SWITCH, false);
        if (pulsed) {
            const auto length = board.last_fall(SLINGSHOT_COIL) - board.last_rise(SLINGSHOT_COIL);
            errors.push_back(std::abs(
                std::chrono::duration<double, std::micro>(length - SLINGSHOT_PULSE).count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the coil's rest
    }
    return errors;
}

void measure(const std::string& costs, const std::string& tag) {
    Machine machine(costs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double hz = display_digit_hz(machine);
    const uint64_t firings = machine.rule_firings();
    const double missed = missed_closures(machine, 4000);
    const uint64_t fired = machine.rule_firings() - firings;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f per second (goal >= 27)", hz);
    bench::row(tag + ": one digit refreshed", text);
    bench::figure(tag + "_display_digit_hz", hz, "per_s");
    std::snprintf(text, sizeof text, "%.0f per 100000 (4000 closures, %llu rule firings)", missed,
                  static_cast<unsigned long long>(fired));
    bench::row(tag + ": 1 ms closures missed, game load", text);
    bench::figure(tag + "_missed_closures_1ms_game_load", missed, "per_100000");
    if (costs == "none") {
        bench::latency("pulse_length_error_game_load", "|pulse - 40 ms|, free board, game load",
                       pulse_length_errors(machine, 200));
    }
}

}  // namespace

int main() {
    std::printf("Example machine in one process: displays refreshing, rules firing their coils\n");
    measure("none", "none");
    measure("pi4", "pi4_100khz");
    measure("pi4,i2c=400", "pi4_400khz");
    return 0;
}

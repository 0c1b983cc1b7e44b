// The safety figures on the simulated board's Pi 4 model:
//  - how long after a real-time thread stands still the heartbeat stops (goal <= 20 ms);
//  - how long a stop takes to switch every output off while commands storm in (goal <= 100 ms);
//  - how long --safe-state takes on the example machine through the chip and bus seams, with
//    every expander answering and with one that does not (goal <= 0.5 s).
// Uses the library's inner seams (the safe state's chip and bus, the chip model), so it is
// built against the source tree, not only the public headers.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "DriverFactory.h"
#include "Examples.h"
#include "Figures.h"
#include "QuietLogs.h"
#include "gpio/SafeState.h"
#include "gpio/SimulatedBoard.h"
#include "gpio/gpiod/SafeStateDrive.h"
#include "gpio/i2c/ExpanderModel.h"
#include "machine/Machine.h"
#include "safety/Heartbeat.h"
#include "utility/LoggerFactory.h"

using namespace tiltor_driver;
using Clock = std::chrono::steady_clock;

namespace {

using bench::example;
using bench::quiet_logs;

constexpr int HEARTBEAT_PIN = 25;

// The floating-point cast keeps fractions that a cast to whole milliseconds would drop: 1500 us
// becomes 1.5.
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

// Each of the 40 runs gets a fresh counting thread and a fresh heartbeat on the one shared board,
// and yields one sample. The thread never really blocks: it goes on looping and merely stops
// counting.
void heartbeat_after_a_stall() {
    auto board = std::make_shared<gpio::SimulatedBoard>();
    board->set_logging(false);
    board->set_costs(gpio::BoardCosts::parse("pi4"));
    board->set_mode(HEARTBEAT_PIN, gpio::PinMode::output);
    std::vector<double> samples;
    for (int run = 0; run < 40; ++run) {
        // Shared by the counting thread, the heartbeat's probe and this function, hence atomic.
        // They must outlive both the heartbeat and the thread.
        std::atomic<uint64_t> turns{0};
        std::atomic<bool> still{false}, ending{false};
        std::thread thread([&] {  // a real-time thread's rounds, one a millisecond
            while (!ending) {
                if (!still) ++turns;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        {
            // The heartbeat knows the thread only through this probe, which returns the current
            // count; a count that stands still is what a stall looks like to it. The inner scope
            // destroys the heartbeat before `turns` goes, and its messages are dropped.
            safety::Heartbeat heartbeat(board, HEARTBEAT_PIN,
                                        {{"the scanner", [&] { return turns.load(); }}}, {},
                                        [](const std::string&) {});
            // Lets the count advance by up to about 20 turns under the heartbeat before it is
            // frozen.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The stall starts after the thread's last round.
            const uint64_t last = turns;
            still = true;
            while (turns != last) {
            }
            const auto stalled = Clock::now();
            while (heartbeat.beating()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            // The end point is the board's own stamp of the falling edge, so the 50 us polling
            // step above adds nothing to the sample.
            samples.push_back(milliseconds(board->last_fall(HEARTBEAT_PIN) - stalled));
        }
        // The thread sees this at its next round, after about 1 ms at most in the ordinary case.
        // It must be joined before the flags it holds by reference leave scope.
        ending = true;
        thread.join();
    }
    in_milliseconds("heartbeat_stop_after_stall_p99", "heartbeat low after a thread stalls",
                    samples);
}

// Every run builds its own board and machine, so no run starts with a machine that has already
// been switched off. The sample is the duration of switch_off() alone, taken while four threads
// keep sending commands.
void outputs_off_during_a_storm() {
    std::vector<double> samples;
    for (int run = 0; run < 20; ++run) {
        auto board = std::make_shared<gpio::SimulatedBoard>();
        board->set_logging(false);
        board->set_costs(gpio::BoardCosts::parse("pi4,i2c=400"));
        // Each driver built sets its loggers up anew: its lines go nowhere.
        const int output = dup(STDOUT_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY);
        // Text still buffered from earlier rows would otherwise be written to /dev/null after the
        // descriptor is swapped.
        std::fflush(stdout);
        dup2(nowhere, STDOUT_FILENO);
        machine::Machine machine(machine::documents_in(TILTOR_EXAMPLES_DIR, false), board,
                                 machine::Options{});
        quiet_logs();
        // The reverse case: lines buffered while the machine was built must leave before the real
        // output is back, or they would appear among the results.
        std::fflush(stdout);
        dup2(output, STDOUT_FILENO);
        // Without these two closes each of the 20 runs would leak two descriptors.
        close(output);
        close(nowhere);
        std::atomic<bool> storming{true};
        std::vector<std::thread> storm;
        for (int t = 0; t < 4; ++t) {  // the command socket's threads
            // `t` is captured by value because the loop changes it while the threads already run.
            storm.emplace_back([&, t] {
                const auto& items = machine.catalogue();
                for (size_t i = 0; storming; ++i) {
                    // Adding `t` makes the threads start on different items: with 10 lamps, round
                    // 0 takes lamps 0 to 3, and round 9 takes 9, 0, 1 and 2. The three lists must
                    // not be empty, since the remainder divides by their size.
                    machine.execute(
                        {"lamps", items.lamps[(i + t) % items.lamps.size()], "activate", ""});
                    machine.execute({"flippers", items.flippers[(i + t) % items.flippers.size()],
                                     "activate", ""});
                    machine.execute({"solenoids", items.solenoids[(i + t) % items.solenoids.size()],
                                     "trigger", ""});
                }
            });
        }
        // Gets the storm going before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto signalled = Clock::now();
        machine.switch_off();
        samples.push_back(milliseconds(Clock::now() - signalled));
        // Cleared only after the sample is taken, so commands compete with the whole stop. A
        // thread checks the flag once per round and may still send up to three commands; the joins
        // keep the machine alive until then.
        storming = false;
        for (auto& thread : storm) thread.join();
    }
    in_milliseconds("outputs_off_at_stop_storm_p99",
                    "every output off at a stop, commands storming", samples);
}

// The Pi 4's chip as the safe state uses it: a request costs a system call or two.
class ChipModel : public gpio::gpiod::LineChip {
public:
    std::string name() const override { return "gpiochip0"; }
    std::string label() const override { return "pinctrl-bcm2711"; }
    unsigned line_count() const override { return 58; }
    // Narrower than line_count(): offsets 0 to 53 exist, 54 to 57 do not.
    bool has_line(int offset) const override { return offset >= 0 && offset < 54; }
    std::string holder(int) const override { return ""; }
    void request_inputs(const std::vector<int>&) override {}
    int request_outputs(const std::vector<int>&) override {
        // The only cost this chip charges, once per request however many lines it names. The sleep
        // is a minimum, so the scheduler may lengthen it.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return 0;
    }
    int get_value(int) override { return 0; }
    void set_values(int, const std::vector<int>&) override {}
};

// Lets drive_safe_state() own and destroy a bus object while the expander model stays with the
// caller. It only holds a reference, so the model must outlive it; register costs and failures set
// on the model apply to each access made through here.
class BusView : public gpio::i2c::I2cBus {
public:
    explicit BusView(gpio::i2c::ExpanderModel& model) : model(model) {}
    std::string name() const override { return model.name(); }
    void check_free(int) override {}
    void write_register(int a, uint8_t r, uint8_t v) override { model.write_register(a, r, v); }
    uint8_t read_register(int a, uint8_t r) override { return model.read_register(a, r); }

private:
    gpio::i2c::ExpanderModel& model;
};

// The output record is derived once from the example's configuration and used for both cases, so
// they differ only in the expander that fails.
void safe_state_on_the_example() {
    std::istringstream pins(example("input_config.json")), matrix(example("matrix_config.json")),
        solenoids(example("solenoid_config.json")), lamps(example("lamp_config.json")),
        sounds(example("sound_config.json")), displays(example("display_config.json"));
    gpio::BoardSettings settings;
    settings.name = "gpiod";
    const auto record = gpio::output_record(
        get_PinPlan(pins, matrix, solenoids, lamps, sounds, displays), settings);
    const auto costs = gpio::BoardCosts::parse("pi4");
    for (const bool one_silent : {false, true}) {
        // A new model per case keeps the failure out of the other one.
        gpio::i2c::ExpanderModel model([](int, uint16_t, uint16_t) {});
        model.set_costs(costs.register_write(), costs.register_read(), costs.extra_byte());
        for (const auto& expander : record.expanders) model.add_chip(expander.i2c_address);
        // Needs a record with at least one expander.
        if (one_silent) model.fail(record.expanders[0].i2c_address, std::chrono::seconds(10));
        const auto started = Clock::now();
        // Both factories run inside the timed call, so creating the chip and the bus counts, while
        // setting up the model does not.
        const auto result = gpio::gpiod::drive_safe_state(
            record, [] { return std::make_unique<ChipModel>(); },
            [&] { return std::make_unique<BusView>(model); });
        const double took = milliseconds(Clock::now() - started);
        const std::string name =
            one_silent ? "safe_state_example_pi4_one_expander_silent" : "safe_state_example_pi4";
        char text[120];
        std::snprintf(text, sizeof text, "%.1f ms (%zu lines, %zu expanders, %zu failures)", took,
                      result.lines, result.expanders, result.failures.size());
        bench::row(one_silent ? "--safe-state, one expander silent" : "--safe-state, example",
                   text);
        // The figure is a single run's time, unlike the p99 values of the other two measurements.
        bench::figure(name, took, "ms");
    }
}

}  // namespace

int main() {
    quiet_logs();
    std::printf("Safety (simulated board, Pi 4 model)\n");
    heartbeat_after_a_stall();
    outputs_off_during_a_storm();
    safe_state_on_the_example();
    return 0;
}

// --safe-state's figure on the Pi 4 model: how long it takes on the example machine through the
// chip and bus seams, with every expander answering and with one that does not (goal <= 0.5 s).
// Uses the library's inner seams (the safe state's chip and bus, the chip model), so it is built
// beside the tests, against the source tree; run by `make bench`.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Examples.h"
#include "Figures.h"
#include "gpio/SafeState.h"
#include "gpio/gpiod/SafeStateDrive.h"
#include "gpio/i2c/ExpanderModel.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/gpio/BoardCosts.h"

using namespace tiltor_driver;
using Clock = std::chrono::steady_clock;

namespace {

using bench::example;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The Pi 4's chip as the safe state uses it: a request costs a system call or two.
class ChipModel : public gpio::gpiod::LineChip {
public:
    std::string name() const override { return "gpiochip0"; }
    std::string label() const override { return "pinctrl-bcm2711"; }
    unsigned line_count() const override { return 58; }
    bool has_line(int offset) const override { return offset >= 0 && offset < 54; }
    std::string holder(int) const override { return ""; }
    void request_inputs(const std::vector<int>&) override {}
    int request_outputs(const std::vector<int>&) override {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return 0;
    }
    int get_value(int) override { return 0; }
    void set_values(int, const std::vector<int>&) override {}
};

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
        gpio::i2c::ExpanderModel model([](int, uint16_t, uint16_t) {});
        model.set_costs(costs.register_write(), costs.register_read(), costs.extra_byte());
        for (const auto& expander : record.expanders) model.add_chip(expander.i2c_address);
        if (one_silent) model.fail(record.expanders[0].i2c_address, std::chrono::seconds(10));
        const auto started = Clock::now();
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
        bench::figure(name, took, "ms");
    }
}

}  // namespace

int main() {
    std::printf("Safe state (Pi 4 model, chip and bus seams)\n");
    safe_state_on_the_example();
    return 0;
}

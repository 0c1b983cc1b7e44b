/*
 * Judges the pins of a plan without touching hardware: refused_pins walks both lists, refusal
 * decides on one pin, and expander_of settles whether expander or header rules apply. What the
 * chip offers is known only through the has_line callback.
 */
#include "gpio/gpiod/PinRefusals.h"

#include <optional>

#include "gpio/gpiod/HeaderPins.h"
#include "gpio/i2c/Mcp23017.h"

namespace tiltor_driver::gpio::gpiod {
namespace {

constexpr int EXPANDER_PINS = 16;
constexpr int PINS = 256;  // the documents' pin numbers: 0-255

// The first reason found is returned, so the order counts: range, expander, then header. A pin on
// an expander never reaches the header checks, even if its number is also a header pin's.
std::optional<std::string> refusal(const PinPlan& plan, int pin, PinMode mode,
                                   const std::string& chip, const HasLine& has_line) {
    if (pin < 0 || pin >= PINS) return "which is outside 0-255";
    const int expander = expander_of(plan.expanders, pin);
    if (expander >= 0) {
        // expander_of guarantees an offset of 0 to 15. With base 100, pin 107 is offset 7: refused
        // as an input, accepted as an output.
        const int offset = pin - plan.expanders[expander].pin_base;
        for (int output_only : i2c::Mcp23017::OUTPUT_ONLY_PINS) {
            if (mode == PinMode::input && offset == output_only) {
                return std::string("which is GP") + (offset < 8 ? "A7" : "B7") +
                       " of an MCP23017: output-only on current chips (an input there can upset "
                       "the I2C bus); use another pin for an input";
            }
        }
        return std::nullopt;
    }
    const auto line = line_of_pin(pin);
    // The chip is asked only once the header table has given a line.
    if (!line || !has_line(*line)) {
        return "which has no GPIO line on " + chip +
               " (the header's pins are 0-16 and 21-31) and is on no expander";
    }
    // The Pi's pin mux is not strict: GPIO 2 and 3 look free to a request while they carry
    // the expanders' I2C bus, and taking them would cut the bus.
    if ((*line == 2 || *line == 3) && !plan.expanders.empty()) {
        return "which is GPIO " + std::to_string(*line) +
               " (SDA/SCL), the I2C bus the expanders hang on; use another pin";
    }
    // Reached only when the plan has no expanders; an input on these lines is then accepted.
    if ((*line == 2 || *line == 3) && mode == PinMode::output) {
        return "which is GPIO " + std::to_string(*line) +
               ", pulled up to 3.3 V by 1.8 kOhm on the Pi: an output there is high from "
               "power-on until tiltor runs; use another pin";
    }
    return std::nullopt;
}

}  // namespace

// With bases 100 and 108, pin 110 lies on both and gives index 1, while pin 105 gives 0.
int expander_of(const std::vector<Expander>& expanders, int pin) {
    // The expander registered last wins where two overlap, as with wiringPi.
    for (size_t i = expanders.size(); i-- > 0;) {
        // The loop tests i before lowering it, so the unsigned index ends at 0 without wrapping
        // and an empty list falls through to -1.
        const int offset = pin - expanders[i].pin_base;
        if (offset >= 0 && offset < EXPANDER_PINS) return static_cast<int>(i);
    }
    return -1;
}

std::vector<PinError> refused_pins(const PinPlan& plan, const std::string& chip,
                                   const HasLine& has_line) {
    std::vector<PinError> refused;
    // Pointers avoid copying the lists. A pin in both is judged once per mode, so pin 300 would be
    // reported twice.
    for (const auto& [pins, mode] : {std::make_pair(&plan.inputs, PinMode::input),
                                     std::make_pair(&plan.outputs, PinMode::output)}) {
        for (int pin : *pins) {
            if (auto why = refusal(plan, pin, mode, chip, has_line))
                refused.emplace_back(pin, *why);
        }
    }
    return refused;
}

}  // namespace tiltor_driver::gpio::gpiod

#include "gpio/gpiod/SafeStateDrive.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "gpio/gpiod/HeaderPins.h"
#include "gpio/i2c/Mcp23017.h"

namespace tiltor_driver::gpio::gpiod {
namespace {

// A chip that does not acknowledge may be in the middle of coil noise: tried again for ~10 ms.
constexpr int ATTEMPTS = 5;
constexpr auto PAUSE = std::chrono::milliseconds(2);

std::string hex_address(int address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", address);
    return text;
}

// Each line on its own: one held elsewhere or missing stops no other. The requests are kept
// until the chip closes, which releases them low.
void lines_low(const OutputRecord& record, LineChip& chip, SafeStateResult& result) {
    for (int pin : record.outputs) {
        const auto line = line_of_pin(pin);
        if (!line) continue;  // an expander's pin: its chip's latches below
        const std::string what = "pin " + std::to_string(pin) + " (GPIO " + std::to_string(*line) +
                                 " of " + chip.name() + ")";
        try {
            if (!chip.has_line(*line)) throw std::runtime_error("the chip has no such line");
            const std::string holder = chip.holder(*line);
            if (!holder.empty()) throw std::runtime_error("held by \"" + holder + "\"");
            chip.request_outputs({*line});
            ++result.lines;
        } catch (const std::runtime_error& error) {
            result.failures.push_back(what + ": " + error.what());
        }
    }
}

void expander_safe(i2c::I2cBus& bus, int address, bool swept, SafeStateResult& result) {
    const std::string what = "expander " + hex_address(address) + " on " + bus.name();
    try {
        bus.check_free(address);  // never behind a kernel driver's back
    } catch (const std::runtime_error& error) {
        result.failures.push_back(what + ": " + error.what());
        return;
    }
    i2c::Mcp23017 chip(bus, address);
    for (int attempt = 1;; ++attempt) {
        try {
            chip.make_safe();  // latches first: a pin made an input later is low when driven again
            ++result.expanders;
            return;
        } catch (const std::runtime_error& error) {
            if (attempt < ATTEMPTS) {
                std::this_thread::sleep_for(PAUSE);
                continue;
            }
            if (swept) {
                result.notes.push_back("no expander answers at " + hex_address(address));
            } else {
                result.failures.push_back(what + " did not acknowledge (" + error.what() +
                                          "): its latches may still drive its outputs");
            }
            return;
        }
    }
}

bool mentions_pin(const std::vector<std::string>& failures, int pin) {
    const std::string what = "pin " + std::to_string(pin) + " (";
    for (const auto& failure : failures) {
        if (failure.rfind(what, 0) == 0) return true;
    }
    return false;
}

}  // namespace

SafeStateResult drive_safe_state(const OutputRecord& record,
                                 const GpiodBoard::ChipOpener& open_chip,
                                 const GpiodBoard::BusOpener& open_bus) {
    SafeStateResult result;
    // The expanders first: their RESET, if wired, is among the lines and ends their answering.
    SafeStateResult expanders;
    if (!record.expanders.empty()) {
        try {
            const auto bus = open_bus();
            for (const Expander& expander : record.expanders) {
                expander_safe(*bus, expander.i2c_address, record.every_address, expanders);
            }
        } catch (const std::runtime_error& error) {
            expanders.failures.push_back(std::string("the I2C bus: ") + error.what());
        }
    }
    result.expanders = expanders.expanders;
    result.notes = expanders.notes;
    bool any_line = false;
    for (int pin : record.outputs) any_line = any_line || line_of_pin(pin).has_value();
    if (any_line) {
        try {
            const auto chip = open_chip();
            lines_low(record, *chip, result);
        } catch (const std::runtime_error& error) {
            result.failures.push_back(std::string("the GPIO chip: ") + error.what());
        }
    }
    const bool in_reset = record.expander_reset >= 0 && result.lines > 0 &&
                          !mentions_pin(result.failures, record.expander_reset);
    for (const auto& failure : expanders.failures) {
        if (in_reset) {
            result.notes.push_back(failure + "; held in reset by pin " +
                                   std::to_string(record.expander_reset) + ", its pins are inputs");
        } else {
            result.failures.push_back(failure);
        }
    }
    return result;
}

}  // namespace tiltor_driver::gpio::gpiod

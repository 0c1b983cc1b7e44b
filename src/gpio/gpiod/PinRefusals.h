#pragma once
// What the gpiod board refuses of a plan, pin by pin, before it takes a line: the same checks
// whether the board is about to claim the pins or a check on another board (the simulated one)
// warns of what the Pi would refuse.

#include <functional>
#include <string>
#include <vector>

#include "tiltor/gpio/Board.h"

namespace tiltor_driver::gpio::gpiod {

/// Whether the chip has the GPIO line (its offset).
using HasLine = std::function<bool(int line)>;

/// Each pin of the plan the board refuses, inputs first, in the plan's order: a pin outside
/// 0-255; an input on GPA7/GPB7 of an expander (output-only); a pin on no expander without a
/// GPIO line of the header on `chip` (named so in the message); GPIO 2/3 while expanders hang
/// on the I2C bus; an output on GPIO 2/3 (pulled up). A pin on two expanders is the last one's.
std::vector<PinError> refused_pins(const PinPlan& plan, const std::string& chip,
                                   const HasLine& has_line);

/// The expander of the plan that carries the pin (the last of those that do), or -1.
int expander_of(const std::vector<Expander>& expanders, int pin);

}  // namespace tiltor_driver::gpio::gpiod

/*
 * Forwards pin operations to wiringPi's global functions, so claim() has to run before the others.
 * The plan given to claim() is ignored: a pin gets its direction from set_mode(), and an expander
 * its pin numbers from add_expander().
 */
#include "gpio/WiringPiBoard.h"

#include <mcp23017.h>
#include <wiringPi.h>

#include <mutex>

namespace tiltor_driver::gpio {

void WiringPiBoard::claim(const PinPlan&) {
    static std::once_flag set_up;
    std::call_once(set_up, [] { wiringPiSetup(); });
}

void WiringPiBoard::add_expander(const Expander& expander) {
    mcp23017Setup(expander.pin_base, expander.i2c_address);
}

void WiringPiBoard::set_mode(int pin, PinMode mode) {
    pinMode(pin, mode == PinMode::output ? OUTPUT : INPUT);
}

int WiringPiBoard::read(int pin) { return digitalRead(pin); }

void WiringPiBoard::drive(const PinLevel* levels, size_t count, Load, bool) {
    for (size_t i = 0; i < count; ++i) digitalWrite(levels[i].pin, levels[i].level);
}

}  // namespace tiltor_driver::gpio

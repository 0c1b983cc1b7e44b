#pragma once

#include "tiltor/gpio/Board.h"

namespace tiltor_driver::gpio {

/// The Pi's pins and expanders through the wiringPi library, where it is installed.
class WiringPiBoard : public Board {
public:
    /// Sets the library up (once per process: wiringPi keeps global state).
    void claim(const PinPlan& plan) override;
    void add_expander(const Expander& expander) override;
    void set_mode(int pin, PinMode mode) override;
    int read(int pin) override;

protected:
    /// wiringPi writes each pin itself, expander pins included, and waits for each.
    void drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) override;
};

}  // namespace tiltor_driver::gpio

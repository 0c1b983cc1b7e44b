#pragma once
// What a board call costs on a Raspberry Pi, for the simulated board to charge: a GPIO call
// through the character device keeps its thread busy (a system call), an MCP23017 register
// transfer blocks its thread for the bus time while the bus carries nothing else. A model built
// from public measurements, not a measurement of this machine.

#include <chrono>
#include <string>
#include <vector>

namespace tiltor_driver::gpio {

struct BoardCosts {
    /// Bus clocks of one MCP23017 register write (start, address, register, data, stop) and of
    /// one register read (a write of the register number, a repeated start, the data byte).
    static constexpr int REGISTER_WRITE_CLOCKS = 29;
    static constexpr int REGISTER_READ_CLOCKS = 38;
    /// One more data byte in the same transfer (both ports' latches in one write).
    static constexpr int BYTE_CLOCKS = 9;

    /// One read of a Pi line; one write call (several lines of one request in one call).
    std::chrono::nanoseconds gpio_read{0};
    std::chrono::nanoseconds gpio_write{0};
    /// The I2C bus clock; 0: transfers take no time.
    int i2c_khz = 0;
    /// What each I2C transfer costs beyond its bus clocks: the system call, the controller's
    /// interrupt and the thread's wake-up.
    std::chrono::nanoseconds transfer_overhead{0};

    std::chrono::nanoseconds register_write() const;
    std::chrono::nanoseconds register_read() const;
    std::chrono::nanoseconds extra_byte() const;
    /// Whether every call is free (the profile "none").
    bool none() const;

    /// "none"; a profile ("pi3", "pi4", "pi5", I2C at the Pi's default 100 kHz); figures
    /// ("read=1400,write=2200,i2c=100,overhead=30000", nanoseconds and kHz); or a profile with
    /// figures changed
    /// ("pi4,i2c=400"). Throws std::invalid_argument saying what is accepted.
    static BoardCosts parse(const std::string& text);
    /// The profiles' names, "none" first.
    static std::vector<std::string> profiles();
};

}  // namespace tiltor_driver::gpio

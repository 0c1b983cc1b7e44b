#pragma once
// One MCP23017 (register bank 0) on an I2C bus: two 8-pin ports, each written from a cached
// output latch with one register write per port write, none when the latch would not change.
// Not thread-safe: the board serialises every call on one bus.

#include <cstdint>

#include "gpio/gpiod/I2cBus.h"

namespace tiltor_driver::gpio::gpiod {

class Mcp23017 {
public:
    static constexpr uint8_t IODIRA = 0x00;
    static constexpr uint8_t IODIRB = 0x01;
    static constexpr uint8_t IOCON = 0x0A;
    static constexpr uint8_t GPIOA = 0x12;
    static constexpr uint8_t GPIOB = 0x13;
    static constexpr uint8_t OLATA = 0x14;
    static constexpr uint8_t OLATB = 0x15;

    Mcp23017(I2cBus& bus, int address);

    /// Reads a register: throws std::runtime_error naming the address and the bus when the
    /// chip does not answer. Writes nothing.
    void probe();
    /// Bank 0 with sequential addressing, both latches low, then the directions: pin i
    /// (0..15; 8..15 are port B) an output where bit i of `outputs` is set, else an input.
    void start(uint16_t outputs);
    /// Pin 0..15 to the level: the port's latch is rewritten from the cache.
    void write(int pin, int level);
    /// The bits of port 0 (A) or 1 (B) that `mask` selects to the levels in `bits`: one
    /// register write, or none when the latch would not change.
    void write_port(int port, uint8_t mask, uint8_t bits);
    /// Pin 0..15's level as the port reads it.
    int read(int pin);
    /// Latches low and every pin an input: what the chip was before start.
    void make_safe();

private:
    I2cBus& bus;
    const int address;
    uint8_t latch[2] = {0, 0};    // what the ports should carry
    uint8_t written[2] = {0, 0};  // what the chip was last written
};

}  // namespace tiltor_driver::gpio::gpiod

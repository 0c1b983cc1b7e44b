#pragma once
// One MCP23017 on an I2C bus, used in register bank 0 with the address pointer kept (each
// transfer names its register): two 8-pin ports, each written from a cached output latch with
// one register write per port write, none when the latch would not change. Not thread-safe:
// the board serialises every call on one bus.

#include <cstdint>

#include "gpio/gpiod/I2cBus.h"

namespace tiltor_driver::gpio::gpiod {

class Mcp23017 {
public:
    // Bank 0 addresses.
    static constexpr uint8_t IODIRA = 0x00;
    static constexpr uint8_t IODIRB = 0x01;
    static constexpr uint8_t IOCON = 0x0A;
    static constexpr uint8_t GPPUA = 0x0C;
    static constexpr uint8_t GPPUB = 0x0D;
    static constexpr uint8_t GPIOA = 0x12;
    static constexpr uint8_t GPIOB = 0x13;
    static constexpr uint8_t OLATA = 0x14;
    static constexpr uint8_t OLATB = 0x15;
    /// IOCON's address while the chip is in bank 1 (GPINTENB's in bank 0).
    static constexpr uint8_t IOCON_IN_BANK_1 = 0x05;
    /// GPA7 and GPB7: output-only on current silicon.
    static constexpr int OUTPUT_ONLY_PINS[] = {7, 15};

    Mcp23017(I2cBus& bus, int address);

    /// Asks the bus whether a kernel driver holds the address, then reads a register: throws
    /// std::runtime_error naming the address, the bus and the fix when the chip is not ours to
    /// drive or does not answer. Writes nothing.
    void probe();
    /// Bank 0 whichever bank it was left in, both latches low, pull-ups on the inputs, then
    /// the directions: pin i (0..15; 8..15 are port B) an output where bit i of `outputs` is
    /// set, else an input; the directions are read back. Throws std::runtime_error when the
    /// chip does not take them.
    void start(uint16_t outputs, uint16_t pulled_up);
    /// Pin 0..15 to the level: the port's latch is rewritten from the cache.
    void write(int pin, int level);
    /// The bits of port 0 (A) or 1 (B) that `mask` selects to the levels in `bits`: one
    /// register write, or none when the latch would not change.
    void write_port(int port, uint8_t mask, uint8_t bits);
    /// Pin 0..15's level as the port reads it.
    int read(int pin);
    /// Both ports' registers as the chip has them now: directions, pull-ups, latches, levels.
    struct Registers {
        uint8_t iodir[2], gppu[2], olat[2], gpio[2];
    };
    Registers read_back();
    /// Latches low and every pin an input: what the chip was before start.
    void make_safe();

    int i2c_address() const { return address; }

private:
    std::string where() const;

    I2cBus& bus;
    const int address;
    uint8_t latch[2] = {0, 0};    // what the ports should carry
    uint8_t written[2] = {0, 0};  // what the chip was last written
};

}  // namespace tiltor_driver::gpio::gpiod

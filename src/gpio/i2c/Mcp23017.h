#pragma once
// One MCP23017 on an I2C bus, used in register bank 0 with the address pointer moving on (so
// both ports' latches go in one transfer): two 8-pin ports, each output latch written in one
// register write, both in one. Not thread-safe: the bus's owner makes every call.

#include <cstdint>
#include <string>

#include "gpio/i2c/I2cBus.h"

namespace tiltor_driver::gpio::i2c {

class Mcp23017 {
public:
    // Bank 0 addresses.
    static constexpr uint8_t IODIRA = 0x00;
    static constexpr uint8_t IODIRB = 0x01;
    static constexpr uint8_t IPOLA = 0x02;
    static constexpr uint8_t IPOLB = 0x03;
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
    /// Bank 0 whichever bank it was left in, inputs not inverted, both latches low, then the
    /// directions: pin i (0..15; 8..15 are port B) an output where bit i of `outputs` is set,
    /// else an input, pulled up. An unused pin (in neither mask) floats nowhere: an input,
    /// pulled up, but GPA7 and GPB7, which are outputs driven low. The directions are read
    /// back. Throws std::runtime_error when the chip does not take them.
    void start(uint16_t outputs, uint16_t pulled_up);
    /// Pull-ups and directions from now on, as start() takes them; the latches stay.
    void set_directions(uint16_t outputs, uint16_t pulled_up);
    /// The set-up of start() again, then the latches of ports A and B: for a chip found reset.
    void restore(const uint8_t latches[2]);
    /// Port 0 (A) or 1 (B)'s output latch: one register write. Throws std::runtime_error when
    /// the chip does not acknowledge it.
    void write_latch(int port, uint8_t value);
    /// Both latches in one transfer (OLATA, then OLATB by the moving address pointer).
    void write_latches(uint8_t a, uint8_t b);
    /// Pin 0..15's level as the port reads it.
    int read(int pin);
    /// Both ports' registers as the chip has them now: directions, pull-ups, latches, levels.
    struct Registers {
        uint8_t iodir[2], gppu[2], olat[2], gpio[2];
    };
    Registers read_back();
    /// Latches low and every pin an input: what the chip was before start. Read back: throws
    /// std::runtime_error when a write was not acknowledged or a register reads otherwise.
    void make_safe();

    /// The registers that show whether the chip still has its set-up, one read each: a chip
    /// that browned out or saw a glitch on RESET has IOCON 0, every pin an input, latches 0.
    static constexpr uint8_t CHECKED[] = {IOCON, IODIRA, IODIRB, OLATA, OLATB};
    /// One register as the chip has it now (throws as write_latch does).
    uint8_t read_register(uint8_t reg);
    /// What a CHECKED register should hold after start(), with the latches given.
    uint8_t expected(uint8_t reg, const uint8_t latches[2]) const;
    /// Each CHECKED register read: the first that holds other than expected() ("IOCON read
    /// 0x00, not 0x08"); empty when all hold it. Throws as read_register does.
    std::string mismatch(const uint8_t latches[2]);

    int i2c_address() const { return address; }
    /// "the MCP23017 at 0x20 on /dev/i2c-1", for messages.
    std::string where() const;

private:
    void set_up();
    // The pins driven as outputs: those asked for, and the unused output-only ones.
    uint16_t driven() const;

    I2cBus& bus;
    const int address;
    uint16_t outputs = 0;  // as start() was given them
    uint16_t pulled_up = 0;
};

}  // namespace tiltor_driver::gpio::i2c

#pragma once
// An I2C bus as the expanders need it: one register written or read per call. One
// implementation is the kernel's /dev/i2c-N; tests give a register model.

#include <cstdint>
#include <string>

namespace tiltor_driver::gpio::i2c {

class I2cBus {
public:
    virtual ~I2cBus() = default;
    /// "/dev/i2c-1", for messages.
    virtual std::string name() const = 0;
    /// Throws std::runtime_error naming the fix when a kernel driver holds the address (the
    /// device is not ours to drive). Transfers do not take the address, so they cannot tell.
    virtual void check_free(int address) = 0;
    /// Both throw std::runtime_error when the device at `address` does not answer.
    virtual void write_register(int address, uint8_t reg, uint8_t value) = 0;
    virtual uint8_t read_register(int address, uint8_t reg) = 0;
    /// `first` to `reg` and `second` to the next register in one transfer, for a chip whose
    /// address pointer moves on by itself (an MCP23017 with IOCON.SEQOP clear). By default two
    /// transfers, one register each.
    virtual void write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) {
        write_register(address, reg, first);
        write_register(address, static_cast<uint8_t>(reg + 1), second);
    }
};

}  // namespace tiltor_driver::gpio::i2c

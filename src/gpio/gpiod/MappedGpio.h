#pragma once
// The SoC's GPIO set, clear and level registers mapped from the kernel's gpiomem device, for the
// switch matrix's lines: a select write and a data read without a system call (a register access
// of ~0.2 us on a Pi 4 against ~2 us through the character device). The lines stay requested
// through libgpiod, which keeps their ownership, direction and bias: this touches no function or
// pull register, and writes only the set and clear registers, only with the bits it was given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tiltor_driver::gpio::gpiod {

/// Where a SoC family has its bank-0 registers in the gpiomem device's window (byte offsets).
struct GpioRegisters {
    const char* soc;     // "BCM2711", for messages
    const char* device;  // "/dev/gpiomem"
    size_t size;         // of the window mapped
    size_t set, clear, level;
    /// Writes are posted (the RP1 across PCIe): a line may move only once a read has flushed them.
    bool posted = false;
};

/// The registers of the SoC the device tree's compatible list names ("brcm,bcm2711", …); null
/// for one this path does not know.
const GpioRegisters* registers_of(const std::string& compatible);

class MappedGpio {
public:
    /// Maps `path` (the layout's device; tests give a file) read-write. Null, with the reason in
    /// `why`, when it cannot be opened or mapped. Only the bits of `writable` may be written.
    static std::unique_ptr<MappedGpio> map(const std::string& path, const GpioRegisters& layout,
                                           uint32_t writable, std::string& why);
    ~MappedGpio();
    MappedGpio(const MappedGpio&) = delete;
    MappedGpio& operator=(const MappedGpio&) = delete;

    /// The lines of `mask` to the levels of the same bits of `levels`: one write to the set
    /// register, one to the clear register, where writes are posted then a read of the level
    /// register (the lines have moved when it returns). std::logic_error (nothing written) for a
    /// bit outside the writable ones.
    void drive(uint32_t mask, uint32_t levels);
    /// Bank 0's levels, one bit a line.
    uint32_t levels() const;
    const GpioRegisters& layout() const { return registers; }
    const std::string& path() const { return device; }

private:
    MappedGpio(std::string device, const GpioRegisters& registers, void* window, uint32_t writable);
    volatile uint32_t* word(size_t offset) const;

    const std::string device;
    const GpioRegisters registers;
    void* const window;
    const uint32_t writable;
};

}  // namespace tiltor_driver::gpio::gpiod

#include "gpio/gpiod/MappedGpio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tiltor_driver::gpio::gpiod {
namespace {

// BCM2835/2836/2837/2711: GPSET0, GPCLR0, GPLEV0 in the 4 KiB GPIO block /dev/gpiomem maps.
constexpr GpioRegisters BCM2835{"BCM2835", "/dev/gpiomem", 0x1000, 0x1C, 0x28, 0x34};
constexpr GpioRegisters BCM2711{"BCM2711", "/dev/gpiomem", 0x1000, 0x1C, 0x28, 0x34};
// RP1 (Pi 5): /dev/gpiomem0 maps IO_BANK0, SYS_RIO0 (+0x10000) and PADS_BANK0; RIO's output
// register's atomic set and clear aliases (+0x2000, +0x3000) and its input register (+0x08, the
// one the kernel's pinctrl-rp1 reads a line's level from). Its writes are posted across PCIe.
constexpr GpioRegisters RP1{"RP1", "/dev/gpiomem0", 0x30000, 0x12000, 0x13000, 0x10008, true};

}  // namespace

const GpioRegisters* registers_of(const std::string& compatible) {
    if (compatible.find("brcm,bcm2712") != std::string::npos) return &RP1;
    if (compatible.find("brcm,bcm2711") != std::string::npos) return &BCM2711;
    for (const char* older : {"brcm,bcm2837", "brcm,bcm2836", "brcm,bcm2835"}) {
        if (compatible.find(older) != std::string::npos) return &BCM2835;
    }
    return nullptr;
}

std::unique_ptr<MappedGpio> MappedGpio::map(const std::string& path, const GpioRegisters& layout,
                                            uint32_t writable, std::string& why) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (descriptor < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    void* window = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    const int error = errno;
    ::close(descriptor);  // the mapping stays
    if (window == MAP_FAILED) {
        why = "cannot map " + path + ": " + std::strerror(error);
        return nullptr;
    }
    return std::unique_ptr<MappedGpio>(new MappedGpio(path, layout, window, writable));
}

MappedGpio::MappedGpio(std::string device, const GpioRegisters& registers, void* window,
                       uint32_t writable)
    : device(std::move(device)), registers(registers), window(window), writable(writable) {}

MappedGpio::~MappedGpio() { munmap(window, registers.size); }

volatile uint32_t* MappedGpio::word(size_t offset) const {
    return reinterpret_cast<volatile uint32_t*>(static_cast<char*>(window) + offset);
}

void MappedGpio::drive(uint32_t mask, uint32_t levels) {
    if ((mask & ~writable) != 0) {
        throw std::logic_error("a write through " + device + " to a line it was not given");
    }
    const uint32_t high = mask & levels, low = mask & ~levels;
    if (high != 0) *word(registers.set) = high;
    if (low != 0) *word(registers.clear) = low;
    if (registers.posted) static_cast<void>(*word(registers.level));  // the settle starts after
}

uint32_t MappedGpio::levels() const { return *word(registers.level); }

}  // namespace tiltor_driver::gpio::gpiod

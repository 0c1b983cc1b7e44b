/*
 * Reads and writes registers of I2C devices through the Linux i2c-dev node of one bus. The
 * descriptor is opened by the constructor, used by every transfer and closed by the destructor.
 * Register access goes through I2C_RDWR, where each message carries its own device address, so
 * calls for different chips depend on no previously selected one. Failures surface as
 * std::runtime_error with the system's reason, except a refused timeout, which is logged.
 */
#include "gpio/gpiod/DeviceI2cBus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tiltor_driver::gpio::gpiod {
namespace {

int open_device(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process executes, which would
    // otherwise hold the bus device open.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor >= 0) return descriptor;
    if (errno == ENOENT) {
        throw std::runtime_error(
            "gpiod board: no " + path +
            " for the expanders: enable I2C (dtparam=i2c_arm=on in /boot/firmware/config.txt, "
            "or raspi-config > Interface Options > I2C, then reboot), or set i2c-bus to the bus "
            "they are on");
    }
    if (errno == EACCES || errno == EPERM) {
        throw std::runtime_error("gpiod board: no permission to open " + path +
                                 ": add the user to the i2c group (sudo adduser <user> i2c; the "
                                 "package's tiltor user is in it), then log in again");
    }
    throw std::runtime_error("gpiod board: cannot open " + path + ": " + std::strerror(errno));
}

// Reads errno, so it must be called straight after the failed ioctl, before another call can
// overwrite it. A message longer than 95 characters is cut, not overrun.
[[noreturn]] void transfer_failed(int address, const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s of the device at 0x%02x failed: %s", what, address,
                  std::strerror(errno));
    throw std::runtime_error(text);
}

// The adapter's timeout for a transfer, in i2c-dev's units of 10 ms: 20 ms. The Pi's default is
// a second, for which a hung transfer would hold the bus (and every coil-off behind it).
constexpr unsigned long TIMEOUT_TENS_OF_MS = 2;

}  // namespace

// The descriptor is opened from path, so path has to be declared before it in the class: members
// are initialised in declaration order. If opening throws, the destructor does not run and there
// is nothing to close.
DeviceI2cBus::DeviceI2cBus(int bus, utility::Log& log)
    : path("/dev/i2c-" + std::to_string(bus)), descriptor(open_device(path)) {
    // A refusal is not fatal, because transfers still work with the adapter's own timeout; just
    // the bound on a hung one is lost.
    if (ioctl(descriptor, I2C_TIMEOUT, TIMEOUT_TENS_OF_MS) < 0) {
        TILTOR_LOG(log, warning) << "gpiod board: cannot set the transfer timeout of " + path +
                                        " to 20 ms (" + std::strerror(errno) +
                                        "): a hung transfer holds the bus for the adapter's "
                                        "own timeout";
    }
}

DeviceI2cBus::~DeviceI2cBus() { ::close(descriptor); }

std::string DeviceI2cBus::name() const { return path; }

// Asks the kernel whether the address is taken and sends nothing on the bus, so returning normally
// does not mean that a chip answers there.
void DeviceI2cBus::check_free(int address) {
    // The non-forcing I2C_SLAVE fails with EBUSY where a kernel driver has bound the address;
    // I2C_RDWR would write to the chip behind that driver's back.
    if (ioctl(descriptor, I2C_SLAVE, static_cast<unsigned long>(address)) == 0) return;
    char text[64];
    std::snprintf(text, sizeof text, "the I2C address 0x%02x on ", address);
    if (errno == EBUSY) {
        throw std::runtime_error(std::string("gpiod board: ") + text + path +
                                 " is held by a kernel driver (a dtoverlay=mcp23017 line in "
                                 "/boot/firmware/config.txt?): remove it and reboot, so that "
                                 "tiltor drives the expander alone");
    }
    throw std::runtime_error(std::string("gpiod board: cannot address ") + text + path + ": " +
                             std::strerror(errno));
}

void DeviceI2cBus::write_register(int address, uint8_t reg, uint8_t value) {
    // The register number goes first on the wire, followed by its new value.
    uint8_t bytes[2] = {reg, value};
    i2c_msg message{static_cast<__u16>(address), 0, sizeof bytes, bytes};
    i2c_rdwr_ioctl_data transfer{&message, 1};
    if (ioctl(descriptor, I2C_RDWR, &transfer) < 0) transfer_failed(address, "a register write");
}

// Sets two registers in one transfer. Just the first has its number sent; the second value lands
// wherever the chip's register pointer moves after the first byte, so the caller depends on how
// the chip is configured to advance it.
void DeviceI2cBus::write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) {
    uint8_t bytes[3] = {reg, first, second};
    i2c_msg message{static_cast<__u16>(address), 0, sizeof bytes, bytes};
    i2c_rdwr_ioctl_data transfer{&message, 1};
    if (ioctl(descriptor, I2C_RDWR, &transfer) < 0) transfer_failed(address, "a register write");
}

uint8_t DeviceI2cBus::read_register(int address, uint8_t reg) {
    uint8_t value = 0;
    // The first message writes the register number, the second reads one byte back. Sent as one
    // transfer they are joined by a repeated start, so no other transfer can move the chip's
    // register pointer between them.
    i2c_msg messages[2] = {{static_cast<__u16>(address), 0, 1, &reg},
                           {static_cast<__u16>(address), I2C_M_RD, 1, &value}};
    i2c_rdwr_ioctl_data transfer{messages, 2};
    if (ioctl(descriptor, I2C_RDWR, &transfer) < 0) transfer_failed(address, "a register read");
    return value;
}

}  // namespace tiltor_driver::gpio::gpiod

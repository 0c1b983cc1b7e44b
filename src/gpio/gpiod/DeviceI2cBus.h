#pragma once

#include <string>

#include "gpio/i2c/I2cBus.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::gpio::gpiod {

/// The kernel's I2C character device, /dev/i2c-<bus>: one combined transfer per register.
class DeviceI2cBus : public i2c::I2cBus {
public:
    /// Throws std::runtime_error naming the device and the fix when it cannot be opened. A
    /// transfer timeout it cannot set is said to `log`.
    DeviceI2cBus(int bus, utility::Log& log);
    ~DeviceI2cBus() override;
    DeviceI2cBus(const DeviceI2cBus&) = delete;
    DeviceI2cBus& operator=(const DeviceI2cBus&) = delete;

    std::string name() const override;
    void check_free(int address) override;
    void write_register(int address, uint8_t reg, uint8_t value) override;
    uint8_t read_register(int address, uint8_t reg) override;
    void write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) override;

private:
    const std::string path;
    const int descriptor;
};

}  // namespace tiltor_driver::gpio::gpiod

#pragma once
// Base of every board controller: sets the GPIO library up once per process and offers the
// pin operations as static functions. Takes no lock; callers serialise board access.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tiltor_driver {

class PinController {
public:
    using PinMap = std::map<std::string, uint8_t>;

    /// Calls wiringPiSetup once per process, whichever subclass is built first, from any thread.
    PinController();
    virtual ~PinController() = default;

    static void initialize_input_pin(uint8_t address);
    static void initialize_output_pin(const uint8_t address);
    static void write_pin(uint8_t address, bool value);
    /// Inputs are active low: true when the pin reads 0.
    static bool read_pin(uint8_t address);
    /// Registers an MCP23017 so its sixteen pins become pin_base .. pin_base + 15.
    void initialize_port_expander(const uint8_t i2c_address, const uint8_t pin_base) const;
    /// Makes every pin of the range an output: pin_base + offset, in 8 bits, in key order.
    static void initialize_pins_output(const uint8_t pin_base, PinMap::const_iterator begin,
                                       PinMap::const_iterator end);

private:
    static std::once_flag GPIO_LIB_INITIALIZED;
};

}  // namespace tiltor_driver

#include "PinController.h"

#include "utility/Gpio.h"

namespace tiltor_driver {

std::once_flag PinController::GPIO_LIB_INITIALIZED;

PinController::PinController() {
    std::call_once(GPIO_LIB_INITIALIZED, [] { wiringPiSetup(); });
}

void PinController::initialize_input_pin(uint8_t address) { pinMode(address, 0); }

void PinController::initialize_output_pin(const uint8_t address) { pinMode(address, 1); }

void PinController::write_pin(uint8_t address, bool value) { digitalWrite(address, value ? 1 : 0); }

bool PinController::read_pin(uint8_t address) { return digitalRead(address) == 0; }

void PinController::initialize_port_expander(const uint8_t i2c_address,
                                             const uint8_t pin_base) const {
    mcp23017Setup(pin_base, i2c_address);
}

void PinController::initialize_pins_output(const uint8_t pin_base, PinMap::const_iterator begin,
                                           PinMap::const_iterator end) {
    for (auto entry = begin; entry != end; ++entry) {
        initialize_output_pin(static_cast<uint8_t>(pin_base + entry->second));
    }
}

}  // namespace tiltor_driver

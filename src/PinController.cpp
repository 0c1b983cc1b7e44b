/*
 * Forwards pin operations to the shared board, adding this controller's load to each write.
 */
#include "PinController.h"

namespace tiltor_driver {

PinController::PinController(std::shared_ptr<gpio::Board> board, gpio::Load load)
    : board(std::move(board)), load(load) {}

void PinController::initialize_input_pin(uint8_t address) const {
    board->set_mode(address, gpio::PinMode::input);
}

void PinController::initialize_output_pin(uint8_t address) const {
    board->set_mode(address, gpio::PinMode::output);
}

void PinController::write_pin(uint8_t address, bool value) const {
    board->write(address, value ? 1 : 0, load);
}

bool PinController::read_pin(uint8_t address) const { return board->read(address) == 0; }

void PinController::initialize_port_expander(uint8_t i2c_address, uint8_t pin_base) const {
    // The board takes the pin base first, the reverse of this method's parameters.
    board->add_expander({pin_base, i2c_address});
}

void PinController::initialize_pins_output(uint8_t pin_base, PinMap::const_iterator begin,
                                           PinMap::const_iterator end) const {
    for (auto entry = begin; entry != end; ++entry) {
        // The sum is computed as an int and then cut to 8 bits: base 100 and offset 5 give pin
        // 105.
        initialize_output_pin(static_cast<uint8_t>(pin_base + entry->second));
    }
}

}  // namespace tiltor_driver

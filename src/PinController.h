#pragma once
// Base of every board controller: the pin operations on the board the machine hangs on. Takes
// no lock; callers serialise writes to one expander port.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tiltor/gpio/Board.h"

namespace tiltor_driver {

class PinController {
public:
    using PinMap = std::map<std::string, uint8_t>;

    /// `load`: what this controller's writes drive (see gpio::Load).
    explicit PinController(std::shared_ptr<gpio::Board> board, gpio::Load load = gpio::Load::lamp);
    virtual ~PinController() = default;

    void initialize_input_pin(uint8_t address) const;
    void initialize_output_pin(uint8_t address) const;
    void write_pin(uint8_t address, bool value) const;
    /// Inputs are active low: true when the pin reads 0.
    bool read_pin(uint8_t address) const;
    /// Registers an MCP23017 so its sixteen pins become pin_base .. pin_base + 15.
    void initialize_port_expander(uint8_t i2c_address, uint8_t pin_base) const;
    /// Makes every pin of the range an output: pin_base + offset, in 8 bits, in key order.
    void initialize_pins_output(uint8_t pin_base, PinMap::const_iterator begin,
                                PinMap::const_iterator end) const;

protected:
    const std::shared_ptr<gpio::Board> board;
    const gpio::Load load;
};

}  // namespace tiltor_driver

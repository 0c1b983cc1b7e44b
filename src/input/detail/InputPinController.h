#pragma once

#include <cstdint>

#include "PinController.h"
#include "input/InputPinController.h"

namespace tiltor_driver::input::detail {

class InputPinController : public input::InputPinController, public PinController {
public:
    /// Needs the seven pins "row_address_A/B/C", "col_address_A/B/C" and "data_address"
    /// (std::out_of_range otherwise); configures them when built.
    explicit InputPinController(PinMap pins);

    bool read_data(uint8_t address) override;

private:
    void write_row(uint8_t data);
    void write_col(uint8_t data);
    void write_select(const uint8_t (&pins)[3], uint8_t data, int& last);
    void init_pins();

    // Resolved once: the scan loop reads a position millions of times.
    const uint8_t row_pins[3];
    const uint8_t col_pins[3];
    const uint8_t data_pin;
    int last_row = -1;  // what the select lines carry now; -1: not yet written
    int last_col = -1;
};

}  // namespace tiltor_driver::input::detail

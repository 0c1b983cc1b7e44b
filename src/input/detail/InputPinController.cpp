#include "input/detail/InputPinController.h"

#include <chrono>

#include "utility/Gpio.h"

namespace tiltor_driver::input::detail {
namespace {

constexpr std::chrono::nanoseconds SETTLE_TIME(800);

// A thread sleep of 800 ns costs Linux tens of microseconds of timer slack; the scanning
// thread owns its core anyway, so it waits on the clock instead.
void settle() {
    const auto until = std::chrono::steady_clock::now() + SETTLE_TIME;
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace

InputPinController::InputPinController(PinMap pin_map)
    : row_pins{pin_map.at("row_address_A"), pin_map.at("row_address_B"),
               pin_map.at("row_address_C")},
      col_pins{pin_map.at("col_address_A"), pin_map.at("col_address_B"),
               pin_map.at("col_address_C")},
      data_pin(pin_map.at("data_address")) {
    init_pins();
}

bool InputPinController::read_data(uint8_t address) {
    write_row(static_cast<uint8_t>(address >> 3));
    write_col(static_cast<uint8_t>(address % 8));
    settle();
    return read_pin(data_pin);
}

void InputPinController::write_row(uint8_t data) { write_select(row_pins, data, last_row); }

void InputPinController::write_col(uint8_t data) { write_select(col_pins, data, last_col); }

void InputPinController::write_select(const uint8_t (&pins)[3], uint8_t data, int& last) {
    // Only the lines that change: the scanner rewrites them thousands of times a second.
    for (int bit = 0; bit < 3; ++bit) {
        if (last < 0 || (((last ^ data) >> bit) & 1)) write_pin(pins[bit], (data >> bit) & 1);
    }
    last = data;
}

void InputPinController::init_pins() {
    for (uint8_t pin : col_pins) initialize_output_pin(pin);
    for (uint8_t pin : row_pins) initialize_output_pin(pin);
    initialize_input_pin(data_pin);
#ifdef TILTOR_GPIO_SIMULATED
    utility::simulation::wire_switch_matrix({{row_pins[0], row_pins[1], row_pins[2]},
                                             {col_pins[0], col_pins[1], col_pins[2]},
                                             data_pin});
#endif
}

}  // namespace tiltor_driver::input::detail

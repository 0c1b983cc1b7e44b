/*
 * Reads the switch matrix by putting a row and a column number on six select lines, waiting for
 * them to settle and then reading the one data line. The levels last written are remembered, so
 * that each read drives only the lines that differ.
 */
#include "input/InputPinController.h"

#include <chrono>

namespace tiltor_driver::input {
namespace {

// Only the lines that change: the scanner rewrites them thousands of times a second.
void add_changed(const uint8_t (&pins)[3], uint8_t data, int& last, gpio::PinLevel* writes,
                 size_t& count) {
    for (int bit = 0; bit < 3; ++bit) {
        // A negative `last` means the levels are unknown, so all three lines are written. Going
        // from column 5 (101) to 6 (110), the XOR is 011: A goes low, B goes high and C is left
        // alone.
        if (last < 0 || (((last ^ data) >> bit) & 1))
            writes[count++] = {pins[bit], (data >> bit) & 1};
    }
    last = data;
}

}  // namespace

InputPinController::InputPinController(std::shared_ptr<gpio::Board> board, PinMap pin_map,
                                       std::chrono::nanoseconds settle,
                                       std::chrono::nanoseconds row_settle)
    : PinController(std::move(board), gpio::Load::select),
      row_pins{pin_map.at("row_address_A"), pin_map.at("row_address_B"),
               pin_map.at("row_address_C")},
      col_pins{pin_map.at("col_address_A"), pin_map.at("col_address_B"),
               pin_map.at("col_address_C")},
      data_pin(pin_map.at("data_address")),
      settle(settle),
      row_settle(row_settle) {
    init_pins();
}

bool InputPinController::read_data(uint8_t address, unsigned slower) {
    gpio::PinLevel writes[6];
    size_t count = 0;
    add_changed(row_pins, static_cast<uint8_t>((address >> 3) & 7), last_row, writes, count);
    // Must be taken before the column lines are added, while `count` still covers the row lines
    // alone.
    const bool row_changed = count > 0;
    add_changed(col_pins, static_cast<uint8_t>(address % 8), last_col, writes, count);
    if (count > 0) board->write_all(writes, count, gpio::Load::select);
    // The data line may only be read after this wait, or it could still show the previous
    // position.
    board->settle((settle + (row_changed ? row_settle : std::chrono::nanoseconds(0))) * slower);
    return read_pin(data_pin);
}

void InputPinController::release_select_lines() {
    gpio::PinLevel writes[6];
    for (int bit = 0; bit < 3; ++bit) {
        writes[bit] = {row_pins[bit], 0};
        writes[bit + 3] = {col_pins[bit], 0};
    }
    board->write_all(writes, 6, gpio::Load::select);
    // Keeps the remembered levels true to the lines; otherwise a later read could skip a line it
    // has to raise.
    last_row = last_col = 0;
}

void InputPinController::init_pins() {
    for (uint8_t pin : col_pins) initialize_output_pin(pin);
    for (uint8_t pin : row_pins) initialize_output_pin(pin);
    initialize_input_pin(data_pin);
}

}  // namespace tiltor_driver::input

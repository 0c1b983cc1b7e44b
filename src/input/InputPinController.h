#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "PinController.h"

namespace tiltor_driver::input {

/// Reads one position of the 8x8 switch matrix. Not thread-safe: the select lines are shared.
class InputPinController : public PinController {
public:
    /// Needs the seven pins "row_address_A/B/C", "col_address_A/B/C" and "data_address"
    /// (std::out_of_range otherwise); configures them when built. Each read waits `settle`
    /// after the select lines changed, and `row_settle` more where the row changed.
    InputPinController(std::shared_ptr<gpio::Board> board, PinMap pins,
                       std::chrono::nanoseconds settle, std::chrono::nanoseconds row_settle);

    /// True when the switch at `address` (row * 8 + column; bits above 5 ignored) is closed.
    /// Blocks for the settle time of the lines, `slower` times over.
    bool read_data(uint8_t address, unsigned slower = 1);
    /// All six select lines low, in one call: the matrix at rest once scanning has ended.
    void release_select_lines();

private:
    void init_pins();

    // Resolved once: the scan loop reads a position millions of times.
    const uint8_t row_pins[3];
    const uint8_t col_pins[3];
    const uint8_t data_pin;
    const std::chrono::nanoseconds settle;
    const std::chrono::nanoseconds row_settle;
    int last_row = -1;  // what the select lines carry now; -1: not yet written
    int last_col = -1;
};

}  // namespace tiltor_driver::input

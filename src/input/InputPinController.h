#pragma once

#include <cstdint>

namespace tiltor_driver::input {

/// Reads one position of the 8x8 switch matrix. Not thread-safe: the select lines are shared.
class InputPinController {
public:
    virtual ~InputPinController() = default;
    /// True when the switch at `address` (row * 8 + column; bits above 5 ignored) is closed.
    /// Blocks for the settle time of the lines.
    virtual bool read_data(uint8_t address) = 0;
};

}  // namespace tiltor_driver::input

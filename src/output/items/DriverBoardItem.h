#pragma once

#include <cstdint>

namespace tiltor_driver::output::items {

/// An item that sits on one output pin.
class DriverBoardItem {
public:
    virtual ~DriverBoardItem() = default;
    /// The absolute pin number (pin base + offset, in 8 bits).
    virtual uint8_t get_address() const = 0;
};

}  // namespace tiltor_driver::output::items

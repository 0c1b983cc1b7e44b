#pragma once

#include <string>

namespace tiltor_driver::output::items {

/// Anything the output driver holds by name. A virtual base of every item interface.
class Item {
public:
    virtual ~Item() = default;
    virtual std::string get_name() const = 0;
    /// Whether switching the item is an I2C transfer (an expander's pin): it blocks the caller
    /// for a fraction of a millisecond on a Pi. Real-time callers hand such writes on.
    virtual bool is_on_bus() const { return false; }
};

}  // namespace tiltor_driver::output::items

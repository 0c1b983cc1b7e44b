#pragma once

#include <cstdint>
#include <string>

#include "tiltor/output/items/Display.h"

namespace tiltor_driver::output::items {

/// How the display refresh sees a display.
class OutputDisplay : public virtual Display {
public:
    /// The display's select line on the display board (1 to 5).
    virtual uint8_t get_address() const = 0;
    virtual uint8_t get_id() const = 0;
    /// A copy of the text shown, taken whole under the display's lock.
    virtual std::string get_content() const = 0;
};

}  // namespace tiltor_driver::output::items

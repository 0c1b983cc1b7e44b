#pragma once

#include <string>

#include "output/items/Display.h"

namespace tiltor_driver::output::items {

class EightDigitDisplay : public virtual Display {
public:
    /// Shows `content` from the left, one character a digit (low four bits as the digit value);
    /// longer text is truncated with a warning, shorter text lights only that many positions.
    virtual void write_content(std::string content) = 0;
};

}  // namespace tiltor_driver::output::items

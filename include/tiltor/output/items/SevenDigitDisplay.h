#pragma once
// Kept for programs written against it: every display is one class with a digit count.

#include "tiltor/output/items/Display.h"

namespace tiltor_driver::output::items {

using SevenDigitDisplay = Display;

}  // namespace tiltor_driver::output::items

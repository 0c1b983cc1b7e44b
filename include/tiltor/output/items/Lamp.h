#pragma once

#include "tiltor/output/items/SwitchedOutput.h"

namespace tiltor_driver::output::items {

/// A lamp: stays as last commanded. Thread-safe.
class Lamp : public virtual SwitchedOutput {};

}  // namespace tiltor_driver::output::items

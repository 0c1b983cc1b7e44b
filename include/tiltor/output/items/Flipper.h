#pragma once

#include "tiltor/output/items/SwitchedOutput.h"

namespace tiltor_driver::output::items {

/// A flipper relay: stays as last commanded; released when destroyed. Thread-safe.
class Flipper : public virtual SwitchedOutput {};

}  // namespace tiltor_driver::output::items

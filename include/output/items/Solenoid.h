#pragma once

#include "output/items/Item.h"

namespace tiltor_driver::output::items {

/// A coil that is only ever pulsed. Thread-safe.
class Solenoid : public virtual Item {
public:
    /// Starts a pulse of the solenoid's pulse length on a thread of its own. Returns at once,
    /// or, while an earlier pulse runs, when that pulse has ended: a pulse is never extended.
    virtual void trigger() = 0;
};

}  // namespace tiltor_driver::output::items

#pragma once

#include "output/items/Item.h"

namespace tiltor_driver::output::items {

/// A sound of the sound board. Thread-safe.
class Sound : public virtual Item {
public:
    /// Presents the sound and fires; after the sound length presents "no sound" and fires
    /// again, on a thread of its own. Returns at once, or when an earlier play has ended.
    virtual void play() = 0;
};

}  // namespace tiltor_driver::output::items

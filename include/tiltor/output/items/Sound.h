#pragma once

#include <cstdint>

#include "tiltor/output/items/Item.h"

namespace tiltor_driver::output::items {

/// A sound of the sound board. Thread-safe.
class Sound : public virtual Item {
public:
    /// Presents the sound and fires; after the sound length releases its line (if it is still
    /// the one presented) and fires again, on a thread of its own. Returns at once, or, while
    /// this sound plays already, when that play has ended and this one begins. Plays asked for
    /// while one already waits to follow merge into it (they return when it begins).
    virtual void play() = 0;
    /// Releases the sound's line now if it is the one presented, and fires.
    virtual void stop() = 0;
    /// The sound's number ("id" of the configuration).
    virtual uint32_t get_id() const = 0;
    /// Whether a play of this sound is under way.
    virtual bool is_playing() const = 0;
};

}  // namespace tiltor_driver::output::items

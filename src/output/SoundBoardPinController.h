#pragma once

#include "PinController.h"

namespace tiltor_driver::output {

namespace items::detail {
class Sound;
}

/// Talks to the sound board: presents a sound, then fires. Thread-safe.
class SoundBoardPinController : public PinController {
public:
    /// Presents the sound and fires, under the output mutex.
    virtual void activate(const items::detail::Sound& sound) = 0;
    /// Presents "no sound" (address 0) and fires, under the output mutex, if the sound is still
    /// the one presented; otherwise does nothing.
    virtual void deactivate(const items::detail::Sound& sound) = 0;
};

}  // namespace tiltor_driver::output

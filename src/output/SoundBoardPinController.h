#pragma once
// Pin-level form of the sound board: one trigger line per sound, the sound's own output pin.
// Presenting a sound drives its line high (releasing the line presented before); presenting
// address 0 ("no sound") releases the line presented last; a sound's end does so only while
// its own line is the one presented. Firing strobes the fire line high
// and at once low again, so the strobe lasts one pin write. A sound must therefore not sit on
// pin 0.

#include <cstdint>
#include <memory>
#include <mutex>

#include "PinController.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

namespace items::detail {
class Sound;
}

/// Talks to the sound board: presents a sound, then fires. Thread-safe.
class SoundBoardPinController : public PinController {
public:
    /// Makes the fire line an output, idle low.
    SoundBoardPinController(std::shared_ptr<gpio::Board> board, uint8_t fire_address,
                            utility::Log& log);

    /// Presents the sound and fires, under the sound board's mutex.
    void activate(const items::detail::Sound& sound);
    /// Presents "no sound" (address 0) and fires, under the sound board's mutex, if the sound is
    /// still the one presented; otherwise does nothing.
    void deactivate(const items::detail::Sound& sound);

private:
    static constexpr uint8_t NO_SOUND = 0;

    /// Callers hold the mutex.
    void write_sound_address(uint8_t address);
    void fire_sound() const;

    std::mutex mutex;  // a sound's lines and its strobe are one sequence
    const uint8_t fire_address;
    uint8_t presented_address;  // guarded by the mutex
};

}  // namespace tiltor_driver::output

#include "output/SoundBoardPinController.h"

#include "output/items/detail/Sound.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

SoundBoardPinController::SoundBoardPinController(std::shared_ptr<gpio::Board> board,
                                                 uint8_t fire_address, utility::Log& log)
    : PinController(std::move(board), gpio::Load::sound),
      fire_address(fire_address),
      presented_address(NO_SOUND) {
    initialize_output_pin(fire_address);
    write_pin(fire_address, false);
    TILTOR_LOG(log, info) << "Created SoundBoardPinController";
}

void SoundBoardPinController::activate(const items::detail::Sound& sound) {
    std::lock_guard<std::mutex> lock(mutex);
    write_sound_address(sound.get_address());
    fire_sound();
}

// If sound 9 starts, then sound 12, the end of 9 finds 12 presented and leaves its line high.
void SoundBoardPinController::deactivate(const items::detail::Sound& sound) {
    std::lock_guard<std::mutex> lock(mutex);
    // A sound started since then owns the board: its line stays.
    if (presented_address != sound.get_address()) return;
    write_sound_address(NO_SOUND);
    fire_sound();
}

void SoundBoardPinController::write_sound_address(uint8_t address) {
    // Needs the old presented_address, so the field is updated last. Presenting the same address
    // again skips the release and keeps the line high.
    if (presented_address != NO_SOUND && presented_address != address) {
        write_pin(presented_address, false);
    }
    if (address != NO_SOUND) write_pin(address, true);
    presented_address = address;
}

void SoundBoardPinController::fire_sound() const {
    write_pin(fire_address, true);
    write_pin(fire_address, false);
}

}  // namespace tiltor_driver::output

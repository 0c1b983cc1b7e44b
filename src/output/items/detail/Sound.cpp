#include "output/items/detail/Sound.h"

#include <thread>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

Sound::Sound(std::shared_ptr<SoundBoardPinController> pin_controller, uint8_t address,
             uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time,
             uint32_t id, std::shared_ptr<utility::Log> log)
    : detail::Item(std::move(name)),
      detail::DriverBoardItem(pin_controller, address, pin_base),
      log(std::move(log)),
      id(id),
      deactivation_time(deactivation_time),
      pin_controller(std::move(pin_controller)) {
    TILTOR_LOG(*this->log, info) << "Created sound " << id << " with name " << get_name()
                                 << " and address " << static_cast<unsigned>(address);
}

void Sound::play() {
    TILTOR_LOG(*log, info) << "Play Sound " << id << " " << get_name();
    play_task.start([this] { playTask(); });
}

// Releases the line but leaves a running task asleep, so is_playing() stays true until its time is
// up.
void Sound::stop() { pin_controller->deactivate(*this); }

void Sound::playTask() {
    pin_controller->activate(*this);
    std::this_thread::sleep_for(deactivation_time);
    pin_controller->deactivate(*this);
}

}  // namespace tiltor_driver::output::items::detail

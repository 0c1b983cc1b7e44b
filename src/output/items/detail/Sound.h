#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "output/SoundBoardPinController.h"
#include "output/items/Sound.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"
#include "output/items/detail/TaskChain.h"

namespace tiltor_driver::output::items::detail {

/// Destruction waits for a running play, which leaves "no sound" presented.
class Sound : public detail::Item, public items::Sound, public detail::DriverBoardItem {
public:
    Sound(std::shared_ptr<SoundBoardPinController> pin_controller, uint8_t address,
          uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time,
          u_int id);

    void play() override;
    /// One play: present and fire, sleep the sound length (holding no lock), address 0 and fire.
    virtual void playTask();
    u_int get_id() const { return id; }

private:
    const u_int id;
    const std::chrono::milliseconds deactivation_time;
    const std::shared_ptr<SoundBoardPinController> pin_controller;
    TaskChain play_task;  // last member: destroyed first, while the rest is intact
};

}  // namespace tiltor_driver::output::items::detail

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "output/SoundBoardPinController.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"
#include "output/items/detail/TaskChain.h"
#include "tiltor/output/items/Sound.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

/// Destruction waits for a running play, which leaves the sound's line released.
class Sound : public detail::Item, public items::Sound, public detail::DriverBoardItem {
public:
    Sound(std::shared_ptr<SoundBoardPinController> pin_controller, uint8_t address,
          uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time,
          uint32_t id, std::shared_ptr<utility::Log> log);

    void play() override;
    void stop() override;
    uint32_t get_id() const override { return id; }
    bool is_playing() const override { return play_task.is_running(); }
    /// One play: present and fire, sleep the sound length (holding no lock), release and fire.
    virtual void playTask();

private:
    const std::shared_ptr<utility::Log> log;
    const uint32_t id;
    const std::chrono::milliseconds deactivation_time;
    const std::shared_ptr<SoundBoardPinController> pin_controller;
    TaskChain play_task;  // last member: destroyed first, while the rest is intact
};

}  // namespace tiltor_driver::output::items::detail

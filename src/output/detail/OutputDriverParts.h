#pragma once
// What an OutputDriver holds, built by the output factory; members are destroyed in reverse
// order: displays, flipper relays (switched off), sounds, solenoids, lamps, the pulse timer,
// the display refresh, and last the log they all write to.

#include <memory>

#include "output/DisplayController.h"
#include "safety/PulseTimer.h"
#include "tiltor/output/OutputDriver.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

struct OutputDriver::Parts {
    Parts(std::shared_ptr<utility::Log> log, std::unique_ptr<DisplayController> display_controller,
          std::shared_ptr<safety::PulseTimer> pulse_timer, ItemMap<items::Solenoid> solenoids,
          ItemMap<items::Lamp> lamps, ItemMap<items::Sound> sounds,
          ItemMap<items::Flipper> flippers, DisplayMap displays)
        : log(std::move(log)),
          display_controller(std::move(display_controller)),
          pulse_timer(std::move(pulse_timer)),
          lamps(std::move(lamps)),
          solenoids(std::move(solenoids)),
          sounds(std::move(sounds)),
          flippers(std::move(flippers)),
          displays(std::move(displays)) {}

    const std::shared_ptr<utility::Log> log;
    const std::unique_ptr<DisplayController> display_controller;
    const std::shared_ptr<safety::PulseTimer> pulse_timer;
    const ItemMap<items::Lamp> lamps;
    const ItemMap<items::Solenoid> solenoids;
    const ItemMap<items::Sound> sounds;
    const ItemMap<items::Flipper> flippers;
    const DisplayMap displays;
};

}  // namespace tiltor_driver::output

#pragma once

#include <fstream>

#include "networking/ServerSettings.h"

namespace tiltor_driver::networking {

/// The six documents of the machine the settings name, open for reading in the order the
/// driver's factories take them.
struct MachineFiles {
    explicit MachineFiles(const ServerSettings& s)
        : pins(s.input_config),
          matrix(s.matrix_config),
          solenoids(s.solenoid_config),
          lamps(s.lamp_config),
          sounds(s.sound_config),
          displays(s.display_config) {}

    std::ifstream pins, matrix, solenoids, lamps, sounds, displays;
};

}  // namespace tiltor_driver::networking

#pragma once
// The six documents read and checked together, before anything is driven; and the drivers
// built from them.

#include <istream>
#include <memory>

#include "config/PinClaims.h"
#include "input/InputConfiguration.h"
#include "output/OutputConfiguration.h"
#include "tiltor/DriverFactory.h"

namespace tiltor_driver {

struct MachineConfiguration {
    output::OutputConfiguration output;
    input::InputConfiguration input;
    /// Who uses each pin, to name the document when the board refuses one.
    config::PinClaims pins;
    /// Every pin the documents use.
    gpio::PinPlan plan;
};

/// What the documents say and every pin they use. Throws as get_Drivers does.
MachineConfiguration read_machine(std::istream& input_config_stream,
                                  std::istream& matrix_config_stream, std::istream& solenoid_config,
                                  std::istream& lamp_config, std::istream& sound_config,
                                  std::istream& display_config);

/// Has the board claim every pin, then builds the output side and the input side.
Drivers build_drivers(const MachineConfiguration& machine, const input::ScanOptions& scan,
                      const std::shared_ptr<gpio::Board>& board);

}  // namespace tiltor_driver

#pragma once
// The two entry points of the driver library.

#include <istream>
#include <memory>

#include "input/InputDriver.h"
#include "output/OutputDriver.h"

namespace tiltor_driver {

/// Builds the input side from the input pin and the matrix configuration; scanning and delivery
/// run when it returns. Throws the JSON library's parse error for a stream without JSON; other
/// configuration faults are logged and end the process with status 1.
std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream);

/// Builds the output side from the solenoid, lamp, sound and display configuration; the display
/// refresh runs when it returns. Throws for a stream without JSON and for the display faults
/// the configuration reference lists; other faults are logged and end the process with status 1.
std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config);

}  // namespace tiltor_driver

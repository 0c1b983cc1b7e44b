#pragma once
// The entry points of the driver library.

#include <istream>
#include <memory>

#include "config/ConfigError.h"
#include "input/InputDriver.h"
#include "input/ScanOptions.h"
#include "output/OutputDriver.h"

namespace tiltor_driver {

/// Builds the input side from the input pin and the matrix configuration; scanning and delivery
/// run when it returns. Throws config::ConfigError (a std::runtime_error whose text names file,
/// item and key) for a fault in a document, before anything is driven, and the JSON library's
/// parse error for a stream without JSON.
std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream);

/// Builds the output side from the solenoid, lamp, sound and display configuration; the display
/// refresh runs when it returns. Throws as get_InputDriver does.
std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config);

struct Drivers {
    std::shared_ptr<output::OutputDriver> output;
    std::shared_ptr<input::InputDriver> input;
};

/// The whole machine: reads and checks all six documents, including that no pin serves two
/// outputs or an output and the switch matrix, and only then builds the output side and the
/// input side. Throws as get_InputDriver does; when it throws, nothing has been driven.
Drivers get_Drivers(std::istream& input_config_stream, std::istream& matrix_config_stream,
                    std::istream& solenoid_config, std::istream& lamp_config,
                    std::istream& sound_config, std::istream& display_config,
                    const input::ScanOptions& scan = {});

}  // namespace tiltor_driver

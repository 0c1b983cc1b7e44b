#pragma once
// The entry points of the driver library.

#include <istream>
#include <memory>

#include "tiltor/config/ConfigError.h"
#include "tiltor/gpio/Board.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/ScanOptions.h"
#include "tiltor/output/OutputDriver.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver {

/// Builds the input side from the input pin and the matrix configuration; scanning and delivery
/// run when it returns. Throws config::ConfigError (a std::runtime_error whose text names file,
/// item and key) for a fault in a document, a pin the board cannot reach or a matrix line on an
/// expander the board has been given (by get_OutputDriver on the same board), before anything
/// is driven, and the JSON library's parse error for a stream without JSON. Without a board, a
/// new simulated board (gpio/SimulatedBoard.h) is used. The driver's lines go to `log`, which
/// the driver keeps; without one, to driver.log and standard output (utility/DriverLog.h).
/// Reads, checks and builds as get_Drivers does.
std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream,
                                                    const input::ScanOptions& scan = {},
                                                    std::shared_ptr<gpio::Board> board = nullptr,
                                                    std::shared_ptr<utility::Log> log = nullptr);

/// Builds the output side from the solenoid, lamp, sound and display configuration; the display
/// refresh runs when it returns. Throws and writes its lines as get_InputDriver does; reads,
/// checks and builds as get_Drivers does.
std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config,
                                                       std::shared_ptr<gpio::Board> board = nullptr,
                                                       std::shared_ptr<utility::Log> log = nullptr);

struct Drivers {
    std::shared_ptr<output::OutputDriver> output;
    std::shared_ptr<input::InputDriver> input;
};

/// The whole machine: reads and checks all six documents, including that no pin serves two
/// outputs or an output and the switch matrix, has the board claim every pin, and only then
/// builds the output side and the input side. Throws as get_InputDriver does (and the board's
/// std::runtime_error when a device cannot be opened); when it throws, nothing has been driven.
/// Both sides write their lines as get_InputDriver does, to one sink.
Drivers get_Drivers(std::istream& input_config_stream, std::istream& matrix_config_stream,
                    std::istream& solenoid_config, std::istream& lamp_config,
                    std::istream& sound_config, std::istream& display_config,
                    const input::ScanOptions& scan = {},
                    std::shared_ptr<gpio::Board> board = nullptr,
                    std::shared_ptr<utility::Log> log = nullptr);

/// Every pin the six documents use (outputs, inputs, expanders, the matrix), read and checked as
/// get_Drivers reads them (unknown keys said to `log`, as get_InputDriver says them). Drives
/// nothing, opens no device. Throws as get_Drivers does.
gpio::PinPlan get_PinPlan(std::istream& input_config_stream, std::istream& matrix_config_stream,
                          std::istream& solenoid_config, std::istream& lamp_config,
                          std::istream& sound_config, std::istream& display_config,
                          std::shared_ptr<utility::Log> log = nullptr);

}  // namespace tiltor_driver

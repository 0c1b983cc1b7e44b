#pragma once
// The checked content of the input pin and the matrix documents, read before anything is
// driven.

#include <chrono>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "PinController.h"
#include "config/PinClaims.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::input {

struct SwitchSettings {
    std::string name;
    uint8_t address;  // 0..63: row * 8 + column
    uint8_t priority;
    std::chrono::milliseconds bounce_time;
};

struct InputConfiguration {
    /// "row_address_A".."C", "col_address_A".."C", "data_address".
    PinController::PinMap pins;
    /// In scanning order; names are unique.
    std::vector<SwitchSettings> switches;
    /// Keys the documents hold that mean nothing here, one line each (see config::unknown_keys).
    std::vector<std::string> warnings;
};

/// Reads and checks both documents; the seven matrix lines are claimed in `pins`. Throws
/// ConfigError for a fault, the JSON library's parse error for a stream without JSON, each
/// after the unknown keys read so far have been said (say_warnings) to `log`.
InputConfiguration read_input_configuration(std::istream& input_pin_stream,
                                            std::istream& matrix_config_stream,
                                            config::PinClaims& pins, utility::Log& log);

/// Writes the warnings to the driver's log (a reading that fails writes them before it throws).
void say_warnings(const InputConfiguration& configuration, utility::Log& log);

/// The matrix lines, for the board's plan.
gpio::SwitchMatrix switch_matrix(const InputConfiguration& configuration);

}  // namespace tiltor_driver::input

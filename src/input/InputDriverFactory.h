#pragma once

#include <istream>
#include <memory>

#include "input/InputDriver.h"

namespace tiltor_driver::input::InputDriverFactory {

/// Builds the input side from the input pin and matrix configuration documents; the delivery
/// and scanning threads run when it returns. A stream without JSON throws the JSON library's
/// parse error; any other fault in a document is logged and ends the process with status 1.
std::shared_ptr<InputDriver> get_InputDriver(std::istream& input_pin_stream,
                                             std::istream& matrix_config_stream);

}  // namespace tiltor_driver::input::InputDriverFactory

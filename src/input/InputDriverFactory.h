#pragma once

#include <istream>
#include <memory>

#include "input/InputConfiguration.h"
#include "input/InputDriver.h"
#include "input/ScanOptions.h"

namespace tiltor_driver::input::InputDriverFactory {

/// Builds the input side from the input pin and matrix configuration documents; the delivery
/// and scanning threads run when it returns. Throws config::ConfigError for a fault in a
/// document (nothing runs then), the JSON library's parse error for a stream without JSON.
std::shared_ptr<InputDriver> get_InputDriver(std::istream& input_pin_stream,
                                             std::istream& matrix_config_stream);

/// Builds the input side from documents already read and checked.
std::shared_ptr<InputDriver> build_InputDriver(const InputConfiguration& configuration,
                                               const ScanOptions& scan = {});

}  // namespace tiltor_driver::input::InputDriverFactory

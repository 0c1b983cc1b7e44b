#pragma once

#include <istream>
#include <memory>

#include "output/OutputDriver.h"

namespace tiltor_driver::output::OutputDriverFactory {

/// Builds the output side from the four documents, in this order; the display refresh runs
/// when it returns. Throws: the JSON library's parse error for a stream without JSON, its
/// out-of-range error for a "display_board" without a select group, std::logic_error for a
/// display that has neither 7 nor 8 digits. Any other fault is logged ("File <document> seems
/// to be corrupted at <key>: ...") and ends the process with status 1.
std::shared_ptr<OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                               std::istream& lamp_config,
                                               std::istream& sound_config,
                                               std::istream& display_config);

}  // namespace tiltor_driver::output::OutputDriverFactory

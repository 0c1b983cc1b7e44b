#pragma once

#include <istream>
#include <memory>

#include "output/OutputConfiguration.h"
#include "output/OutputDriver.h"

namespace tiltor_driver::output::OutputDriverFactory {

/// Builds the output side from the four documents, in this order; the display refresh runs
/// when it returns. Throws config::ConfigError for a fault in a document (nothing has been
/// driven then), the JSON library's parse error for a stream without JSON.
std::shared_ptr<OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                               std::istream& lamp_config,
                                               std::istream& sound_config,
                                               std::istream& display_config);

/// Builds the output side from documents already read and checked.
std::shared_ptr<OutputDriver> build_OutputDriver(const OutputConfiguration& configuration);

}  // namespace tiltor_driver::output::OutputDriverFactory

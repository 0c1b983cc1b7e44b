#pragma once

#include <memory>

#include "input/InputConfiguration.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/ScanOptions.h"

namespace tiltor_driver::input::InputDriverFactory {

/// Builds the input side from documents already read and checked, on a board that has claimed
/// its pins; the delivery and scanning threads run when it returns. Its lines go to `log`, which
/// it keeps.
std::shared_ptr<InputDriver> build_InputDriver(const InputConfiguration& configuration,
                                               std::shared_ptr<gpio::Board> board,
                                               const ScanOptions& scan,
                                               std::shared_ptr<utility::Log> log);

}  // namespace tiltor_driver::input::InputDriverFactory

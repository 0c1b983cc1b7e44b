#pragma once

#include <memory>

#include "output/OutputConfiguration.h"
#include "output/OutputDriver.h"

namespace tiltor_driver::output::OutputDriverFactory {

/// Builds the output side from documents already read and checked, on a board that has claimed
/// its pins; the display refresh runs when it returns. The coils' pulse timer runs at SCHED_FIFO
/// `pulse_priority` when that is above 0 and granted.
std::shared_ptr<OutputDriver> build_OutputDriver(const OutputConfiguration& configuration,
                                                 std::shared_ptr<gpio::Board> board,
                                                 int pulse_priority = 0);

}  // namespace tiltor_driver::output::OutputDriverFactory

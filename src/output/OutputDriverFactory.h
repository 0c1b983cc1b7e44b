#pragma once

#include <memory>

#include "output/OutputConfiguration.h"
#include "tiltor/output/OutputDriver.h"

namespace tiltor_driver::output::OutputDriverFactory {

/// Builds the output side from documents already read and checked, on a board that has claimed
/// its pins; the display refresh runs when it returns. Its lines go to `log`, which it keeps.
/// SCHED_FIFO priorities of the output side's threads; 0: ordinary scheduling.
struct OutputPriorities {
    int pulse_timer = 0;
    int display_refresh = 0;
};
std::shared_ptr<OutputDriver> build_OutputDriver(const OutputConfiguration& configuration,
                                                 std::shared_ptr<gpio::Board> board,
                                                 OutputPriorities priorities,
                                                 std::shared_ptr<utility::Log> log);

}  // namespace tiltor_driver::output::OutputDriverFactory

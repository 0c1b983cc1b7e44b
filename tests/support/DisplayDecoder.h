#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/BoardRecorder.h"

namespace tiltor_test {

/// Replays recorded pin writes on a model of the display board (the pins of DISPLAY_BOARD):
/// each low write to a select line latches the presented digit at the presented position.
struct DecodedBoard {
    /// Per display address: one character per position, '-' where nothing was latched.
    std::map<int, std::string> shown;
    /// Per display address: how many digits were latched.
    std::map<int, int> latches;
};

DecodedBoard decode_display_board(const std::vector<tiltor_test::PinWrite>& writes);

}  // namespace tiltor_test

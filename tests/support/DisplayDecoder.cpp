/*
 * Rebuilds what the displays show by tracking the level of each pin through the writes in order,
 * so position and digit lines count only if written before the select line goes low.
 */
#include "support/DisplayDecoder.h"

namespace tiltor_test {

DecodedBoard decode_display_board(const std::vector<tiltor_test::PinWrite>& writes) {
    constexpr int FIRST_SELECT = 41, FIRST_SEGMENT = 46, FIRST_DIGIT = 49;
    int levels[64] = {};
    DecodedBoard board;
    for (const auto& write : writes) {
        if (write.pin < 0 || write.pin >= 64) continue;
        levels[write.pin] = write.value;
        if (write.pin >= FIRST_SELECT && write.pin < FIRST_SELECT + 5 && write.value == 0) {
            int position = 0, digit = 0;
            // Lowest bit first: 46 and 48 high give position 5, 49 and 50 high give digit 3.
            for (int bit = 0; bit < 3; ++bit) position |= levels[FIRST_SEGMENT + bit] << bit;
            for (int bit = 0; bit < 4; ++bit) digit |= levels[FIRST_DIGIT + bit] << bit;
            const int display = write.pin - FIRST_SELECT + 1;
            std::string& shown = board.shown[display];
            if (shown.empty()) shown = std::string(8, '-');
            shown[position] = static_cast<char>('0' + digit);
            ++board.latches[display];
        }
    }
    return board;
}

}  // namespace tiltor_test

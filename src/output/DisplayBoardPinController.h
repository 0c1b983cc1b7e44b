#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "PinController.h"
#include "output/items/OutputDisplay.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::output {

/// Writes the display board one digit at a time. Used by the refresh thread (digits) and by
/// whoever switches the displays on or off ("run").
class DisplayBoardPinController : public PinController {
public:
    /// Makes every pin of the map an output; writes none. Every write happens under
    /// `output_mutex`, the lock of all other output pins: an expander port is rewritten whole
    /// from a cached copy, so the refresh and a "run" write must not interleave.
    DisplayBoardPinController(std::shared_ptr<gpio::Board> board, PinMap pins_display_board,
                              std::shared_ptr<utility::PriorityMutex> output_mutex);

    /// "run" high. Throws std::out_of_range when the board has no "run" pin.
    void activate_displays() const;
    /// "run" low. Throws std::out_of_range when the board has no "run" pin.
    void deactivate_displays() const;
    /// "run" low, then every other line of the board: the state it was set up in.
    void switch_off() const;
    /// Latches every character of the display's text, 1 ms a digit.
    void write_display(const items::OutputDisplay& display) const;

    /// Position, digit value (low four bits of `content`), select pulse (under the lock), then
    /// 1 ms (without it).
    void write_display_digit(uint8_t display_address, uint8_t content, uint8_t position) const;
    void select_display_segment(uint8_t segment) const;
    void select_display_digit(uint8_t content) const;
    /// A low pulse on the select line of that display.
    void run_display(uint8_t address) const;

private:
    void write_bits(const char* prefix, const char* lines, uint8_t value) const;

    const PinMap pins_display_board;
    const std::shared_ptr<utility::PriorityMutex> output_mutex;
};

}  // namespace tiltor_driver::output

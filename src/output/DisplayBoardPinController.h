#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "PinController.h"
#include "output/items/OutputDisplay.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

/// Writes the display board one digit at a time. Used by the refresh thread (digits) and by
/// whoever switches the displays on or off ("run").
class DisplayBoardPinController : public PinController {
public:
    /// Makes every pin of the map an output; writes none. The board keeps the refresh and a
    /// "run" write on one expander port from undoing each other.
    DisplayBoardPinController(std::shared_ptr<gpio::Board> board, PinMap pins_display_board,
                              utility::Log& log);

    /// "run" high. Throws std::out_of_range when the board has no "run" pin.
    void activate_displays() const;
    /// "run" low. Throws std::out_of_range when the board has no "run" pin.
    void deactivate_displays() const;
    /// "run" low, then every other line of the board: the state it was set up in.
    void switch_off() const;
    /// Latches every character of the display's text, 1 ms a digit, counting each in `latched`
    /// as it is latched; returns how many. Refresh thread.
    size_t write_display(const items::OutputDisplay& display, std::atomic<uint64_t>& latched) const;

    /// Position, digit value (low four bits of `content`) and the select line low in one board
    /// call (one register write per expander port), the select line high, then the rest of the
    /// digit's millisecond, counted from its start. Refresh thread.
    void write_display_digit(uint8_t display_address, uint8_t content, uint8_t position) const;
    void select_display_segment(uint8_t segment) const;
    void select_display_digit(uint8_t content) const;
    /// A low pulse on the select line of that display.
    void run_display(uint8_t address) const;

private:
    void add_bits(const char* prefix, const char* lines, uint8_t value,
                  std::vector<gpio::PinLevel>& writes) const;
    uint8_t select_pin(uint8_t address) const;

    const PinMap pins_display_board;
    // When the digit being written was due: one digit a millisecond on these deadlines, so a
    // late wake-up is not added to every digit. The refresh thread's own.
    mutable std::chrono::steady_clock::time_point digit_due;
};

}  // namespace tiltor_driver::output

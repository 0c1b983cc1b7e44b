#pragma once
// Puts a fixed test pattern on the score-display board: digits 0, 1, 2 latched into positions
// 0, 1, 2 of display 3. A plain program over a board's pin calls; the display board hangs on one
// MCP23017 at I2C address 0x21 with pin base 81.

#include <cstdint>

#include "tiltor/gpio/Board.h"

namespace display_exerciser {

constexpr uint8_t base = 81;
constexpr uint8_t disp_numbers[5] = {89, 90, 91, 92, 93};
constexpr uint8_t run = 95;
constexpr uint8_t i2c_address = 0x21;
constexpr int passes = 50000;

class Exerciser {
public:
    /// `pass_count` passes over the pattern: the program's `passes`; fewer in tests.
    explicit Exerciser(tiltor_driver::gpio::Board& board, int pass_count = passes)
        : board(board), pass_count(pass_count) {}

    /// The expander claimed and set up; all sixteen pins outputs driven high, then run low.
    void init();
    /// "PIN <expander pin> is <level>" for the sixteen expander pins.
    void print_pins();
    /// All five select lines high (released).
    void clear_displays();
    /// The select line of display 1..5 low.
    void select_display(int display);
    /// A low pulse on that display's select line; all five high afterwards.
    void toggle_display(int display);
    /// Pins 81, 82, 83 get bits 0, 1, 2 of the position.
    void select_segment(int position);
    /// Pins 84..87 get bits 0..3 of the value.
    void select_digit(uint8_t value);
    /// The whole program: init, print, the passes over positions 0..2 of display 3.
    int run_exerciser();

private:
    tiltor_driver::gpio::Board& board;
    const int pass_count;
};

}  // namespace display_exerciser

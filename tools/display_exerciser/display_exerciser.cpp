/*
 * Drives the display board by pin writes alone: the position and digit lines are set first, then a
 * low pulse on one select line latches them. init() has to come before the other calls, since it
 * claims the pins and makes them outputs.
 */
#include "display_exerciser.h"

#include <cstdio>

namespace display_exerciser {

void Exerciser::init() {
    tiltor_driver::gpio::PinPlan plan;
    plan.expanders.push_back({base, i2c_address});
    for (int pin = 0; pin < 16; ++pin) plan.outputs.push_back(base + pin);
    board.claim(plan);
    board.add_expander({base, i2c_address});
    for (int pin = 0; pin < 16; ++pin) {
        board.set_mode(base + pin, tiltor_driver::gpio::PinMode::output);
        board.write(base + pin, 1);
    }
    board.write(run, 0);
}

void Exerciser::print_pins() {
    for (int pin = 0; pin < 16; ++pin) {
        const int level = board.read(base + pin);
        std::printf("PIN %d is %d\n", pin, level);
    }
    std::fflush(stdout);
}

void Exerciser::clear_displays() {
    for (uint8_t pin : disp_numbers) board.write(pin, 1);
}

// `display` counts from 1 and must lie in 1..5: display 3 is disp_numbers[2], pin 91.
void Exerciser::select_display(int display) { board.write(disp_numbers[display - 1], 0); }

void Exerciser::toggle_display(int display) {
    select_display(display);
    clear_displays();
}

void Exerciser::select_segment(int position) {
    board.write(base, position % 2);
    board.write(base + 1, (position / 2) % 2);
    board.write(base + 2, (position / 4) % 2);
}

void Exerciser::select_digit(uint8_t value) {
    // For 5, binary 0101, pins 84 and 86 go high; the upper four bits of `value` are ignored.
    for (int bit = 0; bit < 4; ++bit) board.write(base + 3 + bit, (value >> bit) & 1);
}

int Exerciser::run_exerciser() {
    init();
    print_pins();
    const int32_t digits[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int pass = 0; pass < pass_count; ++pass) {
        for (int position = 0; position < 3; ++position) {
            select_segment(position);
            select_digit(static_cast<uint8_t>(digits[position]));
            // Must follow both selections, as the pulse latches whatever the lines hold.
            toggle_display(3);
        }
    }
    return 0;
}

}  // namespace display_exerciser

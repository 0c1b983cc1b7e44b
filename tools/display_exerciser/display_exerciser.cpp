#include "display_exerciser.h"

#include <cstdio>

#include "utility/Gpio.h"

namespace display_exerciser {

void init() {
    wiringPiSetup();
    mcp23017Setup(base, i2c_address);
    for (int pin = 0; pin < 16; ++pin) {
        pinMode(base + pin, 1);
        digitalWrite(base + pin, 1);
    }
    digitalWrite(run, 0);
}

void print_pins() {
    for (int pin = 0; pin < 16; ++pin) {
        const int level = digitalRead(base + pin);
        std::printf("PIN %d is %d\n", pin, level);
    }
    std::fflush(stdout);
}

void clear_displays() {
    for (uint8_t pin : disp_numbers) digitalWrite(pin, 1);
}

void select_display(int display) { digitalWrite(disp_numbers[display - 1], 0); }

void toggle_display(int display) {
    select_display(display);
    clear_displays();
}

void select_segment(int position) {
    digitalWrite(base, position % 2);
    digitalWrite(base + 1, (position / 2) % 2);
    digitalWrite(base + 2, (position / 4) % 2);
}

void select_digit(uint8_t value) {
    for (int bit = 0; bit < 4; ++bit) digitalWrite(base + 3 + bit, (value >> bit) & 1);
}

int run_exerciser() {
    init();
    print_pins();
    const int32_t digits[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int pass = 0; pass <= passes - 1; ++pass) {
        for (int position = 0; position < 3; ++position) {
            select_segment(position);
            select_digit(static_cast<uint8_t>(digits[position]));
            toggle_display(3);
        }
    }
    return 0;
}

}  // namespace display_exerciser

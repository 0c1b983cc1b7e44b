/*
 * Translates between the documents' pin numbers and GPIO lines by searching one fixed table in
 * either direction, so both lookups agree.
 */
#include "gpio/gpiod/HeaderPins.h"

namespace tiltor_driver::gpio::gpiod {

// Built on the first call, then shared by reference.
const std::vector<HeaderPin>& header_pins() {
    // wiringPi 17-20 were the Rev 2 Model B's P5 header: no pin of the 40-pin header.
    static const std::vector<HeaderPin> pins{
        {0, 17, 11},  {1, 18, 12},  {2, 27, 13},  {3, 22, 15},  {4, 23, 16},  {5, 24, 18},
        {6, 25, 22},  {7, 4, 7},    {8, 2, 3},    {9, 3, 5},    {10, 8, 24},  {11, 7, 26},
        {12, 10, 19}, {13, 9, 21},  {14, 11, 23}, {15, 14, 8},  {16, 15, 10}, {21, 5, 29},
        {22, 6, 31},  {23, 13, 33}, {24, 19, 35}, {25, 26, 37}, {26, 12, 32}, {27, 16, 36},
        {28, 20, 38}, {29, 21, 40}, {30, 0, 27},  {31, 1, 28},
    };
    return pins;
}

std::optional<int> line_of_pin(int pin) {
    for (const auto& entry : header_pins()) {
        if (entry.pin == pin) return entry.line;
    }
    return std::nullopt;
}

// No line occurs twice, so the first match is the only one.
std::optional<int> pin_of_line(int line) {
    for (const auto& entry : header_pins()) {
        if (entry.line == line) return entry.pin;
    }
    return std::nullopt;
}

}  // namespace tiltor_driver::gpio::gpiod

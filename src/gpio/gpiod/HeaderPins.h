#pragma once
// The Raspberry Pi's 40-pin header in the numbering the documents use (wiringPi's), with each
// pin's GPIO line (the offset on the Pi's pin controller, Broadcom numbering) and its physical
// position. The same on every Pi with the 40-pin header, the Pi 5 included.

#include <optional>
#include <vector>

namespace tiltor_driver::gpio::gpiod {

struct HeaderPin {
    int pin;       // as in the documents (wiringPi numbering)
    int line;      // GPIO line offset (BCM number)
    int physical;  // position on the header, 1..40
};

/// Every GPIO pin of the header, by pin number.
const std::vector<HeaderPin>& header_pins();
/// The line of a document's pin number; none for a number with no GPIO on the header.
std::optional<int> line_of_pin(int pin);
/// The document's pin number of a line; none for a line not on the header.
std::optional<int> pin_of_line(int line);

}  // namespace tiltor_driver::gpio::gpiod

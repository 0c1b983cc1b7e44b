#pragma once

#include <cstdint>

#include "output/DisplayBoardPinController.h"

namespace tiltor_driver::output::detail {

class DisplayBoardPinController : public output::DisplayBoardPinController {
public:
    /// Makes every pin of the map an output; writes none.
    explicit DisplayBoardPinController(PinMap pins_display_board);

    void activate_displays() const override;
    void deactivate_displays() const override;
    void write_display(const items::OutputDisplay& display) const override;

    /// Position, digit value (low four bits of `content`), select pulse, then 1 ms.
    void write_display_digit(uint8_t display_address, uint8_t content, uint8_t position) const;
    void select_display_segment(uint8_t segment) const;
    void select_display_digit(uint8_t content) const;
    /// A low pulse on the select line of that display.
    void run_display(uint8_t address) const;

private:
    void write_bits(const char* prefix, const char* lines, uint8_t value) const;

    const PinMap pins_display_board;
};

}  // namespace tiltor_driver::output::detail

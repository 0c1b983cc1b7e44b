/*
 * Fixes the width of a display at eight digits and leaves storing and fitting the text to the
 * shared display base.
 */
#pragma once

#include "output/items/EightDigitDisplay.h"
#include "output/items/detail/Display.h"

namespace tiltor_driver::output::items::detail {

class EightDigitDisplay : public detail::Display, public items::EightDigitDisplay {
public:
    // Both the width query and the two writes use this constant, so they cannot disagree.
    static constexpr unsigned int DIGITS = 8;

    EightDigitDisplay(uint8_t address, uint8_t id) : detail::Display(address, id) {}

    unsigned get_digits() const override { return DIGITS; }
    void write_score(unsigned int score) override { detail::Display::write_score(score, DIGITS); }
    void write_content(std::string content) override {
        detail::Display::write_content(content, DIGITS);
    }
};

}  // namespace tiltor_driver::output::items::detail

#pragma once

#include <cstdint>
#include <string>

namespace tiltor_driver::output::items {

/// A score display of 7 or 8 digits. Thread-safe.
class Display {
public:
    /// The digit value a BCD decoder (7448, 4511) shows as nothing: a blank position.
    static constexpr char BLANK = 0x0F;

    virtual ~Display() = default;
    /// Shows the score right-aligned; a score with more digits than the display shows all nines.
    virtual void write_score(unsigned int score) = 0;
    /// Shows `content` from the left, one character a digit (low four bits as the digit value);
    /// longer text is truncated with a warning, shorter text lights only that many positions.
    virtual void write_content(std::string content) = 0;
    /// The display's number: its select line on the display board (1 to 5).
    virtual uint8_t get_number() const = 0;
    /// 7 or 8.
    virtual unsigned get_digits() const = 0;
    /// What the board shows, one character a lit position, left to right: each character's
    /// low four bits as a digit, so the NUL padding of a score shows as '0'; BLANK as ' '.
    virtual std::string get_shown() const = 0;
};

}  // namespace tiltor_driver::output::items

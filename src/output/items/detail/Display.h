#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "output/items/OutputDisplay.h"

namespace tiltor_driver::output::items::detail {

/// The text a display shows. Writers and the refresh thread meet under the display's lock.
class Display : public OutputDisplay {
public:
    Display(uint8_t address, uint8_t id);

    uint8_t get_address() const override;
    uint8_t get_id() const override;
    std::string get_content() const override;
    uint8_t get_number() const override;
    std::string get_shown() const override;

    /// Stores the score right-aligned in `length` characters (NUL padding), or all nines.
    void write_score(unsigned int score, unsigned int length);
    /// Stores at most `length` characters of `content` (truncating it in place with a warning).
    void write_content(std::string& content, unsigned int length);
    /// Pads `score_string` in place with leading NULs to `length` and returns a copy; a text
    /// longer than `length` gives `length` nines.
    std::string fit_score_string(std::string& score_string, unsigned int length);

private:
    std::string content;
    const uint8_t id;
    const uint8_t address;
    mutable std::mutex content_mutex;
};

}  // namespace tiltor_driver::output::items::detail

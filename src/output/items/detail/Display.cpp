#include "output/items/detail/Display.h"

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

Display::Display(uint8_t address, uint8_t id, unsigned digits, std::shared_ptr<utility::Log> log)
    : log(std::move(log)), digits(digits), id(id), address(address) {
    TILTOR_LOG(*this->log, info) << "Created display with id " << static_cast<unsigned>(id)
                                 << " and address " << static_cast<unsigned>(address) << ".";
}

uint8_t Display::get_address() const { return address; }

uint8_t Display::get_id() const { return id; }

std::string Display::get_content() const {
    std::lock_guard<std::mutex> lock(content_mutex);
    return content;
}

uint8_t Display::get_number() const { return address; }

std::string Display::get_shown() const {
    std::string shown = get_content();
    // Only the low four bits count: '7' is 0x37 and gives 7. The padding NUL and '0' both have low
    // bits 0, so they read the same here.
    for (char& c : shown) c = (c & 0x0F) == BLANK ? ' ' : static_cast<char>('0' + (c & 0x0F));
    return shown;
}

void Display::write_score(unsigned int score) {
    write_content(fit_score_string(std::to_string(score)));
}

void Display::write_content(std::string new_content) {
    if (new_content.size() > digits) {
        TILTOR_LOG(*log, warning) << "Cannot write more than " << digits << " digits on " << digits
                                  << "-Digit Display. Truncating!";
        new_content.resize(digits);
    }
    std::lock_guard<std::mutex> lock(content_mutex);
    content = new_content;
}

std::string Display::fit_score_string(std::string score_string) const {
    if (score_string.size() > digits) {
        TILTOR_LOG(*log, debug) << "Score too long for display";
        return std::string(digits, '9');
    }
    score_string.insert(0, digits - score_string.size(), '\0');
    return score_string;
}

}  // namespace tiltor_driver::output::items::detail

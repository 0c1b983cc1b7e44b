#include "output/items/detail/Display.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output::items::detail {

Display::Display(uint8_t address, uint8_t id) : id(id), address(address) {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created display with id " << static_cast<unsigned>(id)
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
    for (char& c : shown) c = static_cast<char>('0' + (c & 0x0F));
    return shown;
}

void Display::write_score(unsigned int score, unsigned int length) {
    std::string text = std::to_string(score);
    std::string fitted = fit_score_string(text, length);
    write_content(fitted, length);
}

void Display::write_content(std::string& new_content, unsigned int length) {
    if (new_content.size() > length) {
        CLOG(WARNING, utility::OUTPUT_LOGGER)
            << "Cannot write more than " << length << " digits on " << length
            << "-Digit Display. Truncating!";
        new_content.resize(length);
    }
    std::lock_guard<std::mutex> lock(content_mutex);
    content = new_content;
}

std::string Display::fit_score_string(std::string& score_string, unsigned int length) {
    if (score_string.size() > length) {
        CLOG(DEBUG, utility::OUTPUT_LOGGER) << "Score too long for display";
        return std::string(length, '9');
    }
    score_string.insert(0, length - score_string.size(), '\0');
    return score_string;
}

}  // namespace tiltor_driver::output::items::detail

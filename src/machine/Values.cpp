#include "machine/Values.h"

#include <charconv>

namespace tiltor_driver::machine {
namespace {

// Exactly a whole number up to `most`, or none.
bool whole_number(const std::string& text, unsigned long long most, unsigned long long& value) {
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks and takes no sign for an unsigned type, and the test for
    // stop == end refuses a remainder: "12a" stops at the a and fails, while "007" reads as 7.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end && value <= most;
}

}  // namespace

long long leading_integer(const std::string& text) {
    try {
        return std::stoll(text);
    } catch (const std::logic_error&) {  // not a number at all, or past a long long
        return -1;
    }
}

unsigned int score(const std::string& text) {
    constexpr unsigned long long LARGEST_SCORE = 4294967295;
    unsigned long long value = 0;
    if (!whole_number(text, LARGEST_SCORE, value)) {
        throw NotDone(Reply::Code::bad_value, "Score \"" + text +
                                                  "\" is not a whole number from 0 to " +
                                                  std::to_string(LARGEST_SCORE));
    }
    return static_cast<unsigned int>(value);
}

std::chrono::milliseconds milliseconds(const std::string& text) {
    constexpr unsigned long long MINUTE = 60000;
    unsigned long long value = 0;
    if (!whole_number(text, MINUTE, value)) {
        throw NotDone(Reply::Code::bad_value, "Milliseconds \"" + text +
                                                  "\" are not a whole number from 0 to " +
                                                  std::to_string(MINUTE));
    }
    return std::chrono::milliseconds(value);
}

int plain_number(const std::string& text, int most, size_t length, const std::string& what,
                 Reply::Code code) {
    unsigned long long value = 0;
    if (text.size() > length || text.find_first_not_of("0123456789") != std::string::npos ||
        !whole_number(text, static_cast<unsigned long long>(most), value)) {
        throw NotDone(code, "No " + what + " \"" + text + "\"!");
    }
    return static_cast<int>(value);
}

}  // namespace tiltor_driver::machine

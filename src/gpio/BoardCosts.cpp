/*
 * Parses a text describing what board accesses cost, and derives I2C transfer times from the bus
 * clock. parse() applies the comma-separated parts from left to right to one BoardCosts value, so
 * a figure overrides the profile or an earlier figure of the same key. Bad input ends in refuse(),
 * which throws std::invalid_argument quoting the whole text.
 */
#include "tiltor/gpio/BoardCosts.h"

#include <charconv>
#include <stdexcept>

namespace tiltor_driver::gpio {
namespace {

using std::chrono::nanoseconds;

struct Profile {
    const char* name;
    BoardCosts costs;
};

// Where each figure comes from is in the README (Performance, "the Pi's costs").
const Profile PROFILES[] = {
    {"none", {}},
    {"pi3", {nanoseconds(2800), nanoseconds(4400), 100, nanoseconds(50000)}},
    {"pi4", {nanoseconds(1400), nanoseconds(2200), 100, nanoseconds(30000)}},
    {"pi5", {nanoseconds(3000), nanoseconds(1000), 100, nanoseconds(30000)}},
    // The same Pis with the matrix's lines through the SoC's registers (gpio-fast-path): an
    // uncached register read, a posted write; the RP1's reads cross PCIe. Every Pi line is
    // charged so here, coils included (on a Pi only the matrix's lines take that path).
    {"pi3-gpiomem", {nanoseconds(250), nanoseconds(100), 100, nanoseconds(50000)}},
    {"pi4-gpiomem", {nanoseconds(175), nanoseconds(50), 100, nanoseconds(30000)}},
    {"pi5-gpiomem", {nanoseconds(1300), nanoseconds(100), 100, nanoseconds(30000)}},
};

// The profile names are written out in this message, so a profile added to PROFILES has to be
// added here as well.
[[noreturn]] void refuse(const std::string& text, const std::string& why) {
    throw std::invalid_argument("\"" + text + "\" " + why +
                                ": give none, pi3, pi4, pi5 (or pi3-gpiomem, pi4-gpiomem, "
                                "pi5-gpiomem), figures such as "
                                "read=1400,write=2200,i2c=100,overhead=30000 (ns, ns, kHz, ns), "
                                "or a profile with "
                                "figures changed, such as pi4,i2c=400");
}

long figure(const std::string& text, const std::string& value) {
    long number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // Comparing `stop` with `end` refuses trailing characters, as in "400k", which from_chars
    // would otherwise accept as 400. Overflow of a long arrives as an error code.
    if (value.empty() || error != std::errc() || stop != end || number < 0 || number > 1000000000)
        refuse(text, "has a figure that is not a whole number from 0 to 1000000000");
    return number;
}

}  // namespace

nanoseconds BoardCosts::register_write() const {
    // Clocks times 1000000 divided by kHz gives nanoseconds: one clock takes 10000 ns at 100 kHz
    // and 2500 ns at 400 kHz. A clock of 0 means that the bus costs nothing, and is tested first
    // to avoid dividing by zero.
    return i2c_khz == 0 ? nanoseconds(0) : nanoseconds(REGISTER_WRITE_CLOCKS * 1000000L / i2c_khz);
}

nanoseconds BoardCosts::register_read() const {
    return i2c_khz == 0 ? nanoseconds(0) : nanoseconds(REGISTER_READ_CLOCKS * 1000000L / i2c_khz);
}

nanoseconds BoardCosts::extra_byte() const {
    return i2c_khz == 0 ? nanoseconds(0) : nanoseconds(BYTE_CLOCKS * 1000000L / i2c_khz);
}

bool BoardCosts::none() const {
    return gpio_read.count() == 0 && gpio_write.count() == 0 && i2c_khz == 0 &&
           transfer_overhead.count() == 0;
}

BoardCosts BoardCosts::parse(const std::string& text) {
    BoardCosts costs;
    size_t start = 0;
    bool first = true;
    // The comparison includes the end, so an empty text or a trailing comma still yields one empty
    // part, which is refused: "pi4," leaves `start` at 4, equal to the size.
    while (start <= text.size()) {
        // Without a further comma the part runs to the end of the text, and `start` then passes
        // the size and ends the loop. "pi4,i2c=400" gives "pi4", then "i2c=400", and `start`
        // becomes 12 against a size of 11.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        start = comma + 1;
        const size_t equals = part.find('=');
        if (equals == std::string::npos) {
            // A profile replaces the whole value, so accepting one later would silently discard
            // the figures before it.
            if (!first) refuse(text, "names a profile after a figure");
            bool known = false;
            for (const auto& profile : PROFILES) {
                if (part == profile.name) {
                    costs = profile.costs;
                    known = true;
                }
            }
            if (!known) refuse(text, "is not a cost profile");
        } else {
            const std::string key = part.substr(0, equals);
            const long value = figure(text, part.substr(equals + 1));
            if (key == "read") {
                costs.gpio_read = nanoseconds(value);
            } else if (key == "write") {
                costs.gpio_write = nanoseconds(value);
            } else if (key == "i2c") {
                // The cast cannot overflow a 32-bit int, because figure() allows at most
                // 1000000000.
                costs.i2c_khz = static_cast<int>(value);
            } else if (key == "overhead") {
                costs.transfer_overhead = nanoseconds(value);
            } else {
                refuse(text,
                       "has \"" + key + "\", which is no figure (read, write, i2c, overhead)");
            }
        }
        first = false;
    }
    return costs;
}

std::vector<std::string> BoardCosts::profiles() {
    std::vector<std::string> names;
    for (const auto& profile : PROFILES) names.push_back(profile.name);
    return names;
}

}  // namespace tiltor_driver::gpio

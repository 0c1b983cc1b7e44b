/*
 * Opens a GPIO chip through libgpiod and holds the lines taken from it until the object is
 * destroyed. With no name given it scans /dev for the Pi's pin controller; otherwise the library
 * looks the chip up. Inputs are kept one request each in a map by offset, outputs as bulks in a
 * vector whose index is the request number, so a line has to be requested before it can be read or
 * set. Failures while opening or requesting go through fail(), later ones throw with errno's text.
 */
#include "gpio/gpiod/GpiodChip.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tiltor_driver::gpio::gpiod {
namespace {

const char* const CONSUMER = "tiltor";
// The label of the Pi's pin controller: Pi 1-3, Pi 4, Pi 5.
const char* const PI_CONTROLLERS[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};

// Has to stay noreturn: open_pi_controller ends in a call to this with no return after it.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error("gpiod board: " + message);
}

std::string permission_fix(const std::string& device) {
    return "no permission to open " + device +
           ": add the user to the gpio group (sudo adduser <user> gpio; the package's "
           "tiltor user is in it), then log in again";
}

std::vector<std::string> chip_paths() {
    std::vector<std::string> paths;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* entry = readdir(dev)) {
            // Compares the first eight characters only, so gpiochip0 and gpiochip12 both match.
            if (std::strncmp(entry->d_name, "gpiochip", 8) == 0) {
                paths.push_back(std::string("/dev/") + entry->d_name);
            }
        }
        closedir(dev);
    }
    // readdir promises no order, so sorting makes the search repeatable. It is text order:
    // gpiochip10 comes before gpiochip2.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool is_pi_controller(gpiod_chip* chip) {
    const char* label = gpiod_chip_label(chip);
    for (const char* controller : PI_CONTROLLERS) {
        if (label != nullptr && std::strcmp(label, controller) == 0) return true;
    }
    return false;
}

// Returns the first chip whose label matches, still open and owned by the caller; chips that do
// not match are closed on the way.
gpiod_chip* open_pi_controller() {
    std::string refused;
    for (const auto& path : chip_paths()) {
        gpiod_chip* chip = gpiod_chip_open(path.c_str());
        if (chip == nullptr) {
            // A refused chip does not end the search, since the controller may be a later one. The
            // refusal is reported only when nothing matched, because the refused chip could then
            // be the one wanted.
            if (errno == EACCES || errno == EPERM) refused = path;
            continue;
        }
        if (is_pi_controller(chip)) return chip;
        gpiod_chip_close(chip);
    }
    if (!refused.empty()) fail(permission_fix(refused));
    fail(
        "no GPIO chip of the Raspberry Pi's pin controller (pinctrl-bcm2835, pinctrl-bcm2711 or "
        "pinctrl-rp1) on this machine: on a Pi, set gpio-chip to the chip gpiodetect lists; "
        "elsewhere, use \"board\": \"simulated\"");
}

}  // namespace

std::unique_ptr<GpiodChip> GpiodChip::open(const std::string& name) {
    // The constructor is private, so std::make_unique could not reach it. The new object takes
    // over closing the chip.
    if (name.empty()) return std::unique_ptr<GpiodChip>(new GpiodChip(open_pi_controller()));
    gpiod_chip* chip = gpiod_chip_open_lookup(name.c_str());
    if (chip == nullptr) {
        if (errno == EACCES || errno == EPERM) fail(permission_fix(name));
        fail("no GPIO chip \"" + name + "\" (gpio-chip): set it to a chip gpiodetect lists");
    }
    return std::unique_ptr<GpiodChip>(new GpiodChip(chip));
}

GpiodChip::GpiodChip(gpiod_chip* chip) : chip(chip) {}

GpiodChip::~GpiodChip() {
    // Lines go back before the chip is closed, because closing frees the line objects that the map
    // and the bulks point to.
    for (auto& input : inputs) gpiod_line_release(input.second);
    for (auto& request : outputs) gpiod_line_release_bulk(&request);
    gpiod_chip_close(chip);
}

std::string GpiodChip::name() const { return gpiod_chip_name(chip); }

std::string GpiodChip::label() const { return gpiod_chip_label(chip); }

unsigned GpiodChip::line_count() const { return gpiod_chip_num_lines(chip); }

bool GpiodChip::has_line(int offset) const {
    return offset >= 0 && static_cast<unsigned>(offset) < gpiod_chip_num_lines(chip);
}

// The update fetches the line's state from the kernel again, as libgpiod otherwise answers from
// what it stored earlier. An empty result also covers a line that cannot be found or queried; a
// used line without a consumer name is put down to the kernel.
std::string GpiodChip::holder(int offset) const {
    gpiod_line* line = gpiod_chip_get_line(chip, static_cast<unsigned>(offset));
    if (line == nullptr || gpiod_line_update(line) != 0 || !gpiod_line_is_used(line)) return "";
    const char* consumer = gpiod_line_consumer(line);
    return consumer != nullptr && *consumer != '\0' ? consumer : "the kernel";
}

// The size is tested first because a bulk has fixed room for its line pointers. The bulk keeps the
// order of the offsets, which set_values relies on.
gpiod_line_bulk GpiodChip::lines_of(const std::vector<int>& offsets) const {
    std::vector<unsigned> numbers(offsets.begin(), offsets.end());
    gpiod_line_bulk bulk;
    if (numbers.size() > GPIOD_LINE_BULK_MAX_LINES ||
        gpiod_chip_get_lines(chip, numbers.data(), static_cast<unsigned>(numbers.size()), &bulk) !=
            0) {
        fail(std::string("cannot find the lines on ") + name() + ": " + std::strerror(errno));
    }
    return bulk;
}

// If one line is refused, those taken before it stay in the map and are released by the
// destructor.
void GpiodChip::request_inputs(const std::vector<int>& offsets) {
    for (int offset : offsets) {
        gpiod_line_bulk bulk = lines_of({offset});
        if (gpiod_line_request_bulk_input(&bulk, CONSUMER) != 0) {
            fail(std::string("cannot take input line ") + std::to_string(offset) + " of " + name() +
                 ": " + std::strerror(errno) + " (gpioinfo shows who holds which line)");
        }
        // The bulk is a local that goes away, but the line object it points to belongs to the chip
        // and lives until that is closed.
        inputs[offset] = gpiod_line_bulk_get_line(&bulk, 0);
    }
}

int GpiodChip::request_outputs(const std::vector<int>& offsets) {
    gpiod_line_bulk bulk = lines_of(offsets);
    // The levels travel with the request, so the lines become outputs already low instead of being
    // set afterwards.
    const std::vector<int> low(offsets.size(), 0);
    // Pulled down too, for whenever the line is an input again (a kernel that returns a
    // released line to an input); a kernel before 5.5 knows no bias and is asked without.
    const bool taken =
        gpiod_line_request_bulk_output_flags(
            &bulk, CONSUMER, GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN, low.data()) == 0 ||
        (errno == EINVAL || errno == EOPNOTSUPP
             ? gpiod_line_request_bulk_output(&bulk, CONSUMER, low.data()) == 0
             : false);
    // Only EINVAL and EOPNOTSUPP lead to the second try; a busy line fails at once. The errno
    // reported is that of the last call made.
    if (!taken) {
        fail(std::string("cannot take the output lines of ") + name() + ": " +
             std::strerror(errno) + " (gpioinfo shows who holds which line)");
    }
    outputs.push_back(bulk);
    // Bulks are only ever appended, so a number stays valid: the first request is 0, the second 1.
    return static_cast<int>(outputs.size()) - 1;
}

int GpiodChip::get_value(int offset) {
    // at() throws std::out_of_range for a line not requested as an input, where operator[] would
    // insert a null pointer and pass it on.
    const int level = gpiod_line_get_value(inputs.at(offset));
    if (level < 0) {
        throw std::runtime_error("reading line " + std::to_string(offset) + " of " + name() +
                                 " failed: " + std::strerror(errno));
    }
    return level;
}

void GpiodChip::set_values(int request, const std::vector<int>& levels) {
    // The library reads one level for each line of the bulk and is not told the vector's length,
    // so levels must have as many entries as the request had offsets.
    if (gpiod_line_set_value_bulk(&outputs[static_cast<size_t>(request)], levels.data()) != 0) {
        throw std::runtime_error("setting output lines of " + name() +
                                 " failed: " + std::strerror(errno));
    }
}

}  // namespace tiltor_driver::gpio::gpiod

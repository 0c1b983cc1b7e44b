/*
 * Drives the machine's pins through a GPIO chip and through MCP23017 expanders, with the matrix
 * optionally going through mapped registers. claim() comes first: it fills routes, a table by pin
 * number that says which chip line or expander port a pin is, and read() and drive() look pins up
 * there. Output lines are written under their request's mutex, while expander changes are posted
 * to a BusOwner. A chip call that fails in read() or drive() is reported and the work goes on, but
 * an unclaimed pin throws. release() and the destructor share make_safe(), where the expanders'
 * RESET line must come last.
 */
#include "gpio/gpiod/GpiodBoard.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "gpio/gpiod/DeviceI2cBus.h"
#include "gpio/gpiod/GpiodChip.h"
#include "gpio/gpiod/HeaderPins.h"
#include "gpio/gpiod/PinRefusals.h"
#include "tiltor/utility/JournalLog.h"

namespace tiltor_driver::gpio::gpiod {
namespace {

std::string describe_line(const LineChip& chip, int line, int pin) {
    return "GPIO line " + std::to_string(line) + " (pin " + std::to_string(pin) + ") of " +
           chip.name();
}

// Gives 0 for a pin that header_pins() does not list; describe() prints that 0 as it is.
int header_position(int pin) {
    for (const auto& header : header_pins())
        if (header.pin == pin) return header.physical;
    return 0;
}

}  // namespace

// The member log must never be null and must stay declared before line_outage, whose initializer
// in the class dereferences it. The openers are only stored here and run in claim().
GpiodBoard::GpiodBoard(ChipOpener open_chip, BusOpener open_bus, int bus_priority,
                       InterlockPins interlock, FastPathOpener open_fast_path,
                       std::shared_ptr<utility::Log> log)
    : open_chip(std::move(open_chip)),
      open_bus(std::move(open_bus)),
      bus_priority(bus_priority),
      interlock(interlock),
      open_fast_path(std::move(open_fast_path)),
      log(utility::given_or_standard_error(std::move(log))) {}

GpiodBoard::~GpiodBoard() {
    try {
        // An exception may not leave a destructor, so a failure is logged instead. After this body
        // the members go in reverse order of declaration: owner first, while the bus it uses still
        // exists.
        make_safe();
    } catch (const std::exception& error) {  // the devices went away: nothing left to drive
        TILTOR_LOG(*log, error) << "gpiod board: could not leave the outputs low: " << error.what();
    }
}

void GpiodBoard::claim(const PinPlan& documents) {
    if (claimed) throw std::logic_error("the gpiod board takes the machine's pins once");
    // Set before anything can fail, so a claim that threw cannot be tried again on the same board.
    claimed = true;
    const PinPlan plan = with_interlock(documents);
    chip = open_chip();
    // Needs the open chip, whose name and lines the refusal check asks for. It fills routes and
    // expander_plan, on which every later step here depends.
    route_pins(plan);
    check_lines();
    if (!expander_plan.empty()) bus = open_bus();
    // Expanders held in reset answer nothing: those are asked once RESET is released, the
    // others before anything is taken.
    const bool in_reset = interlock.expander_reset >= 0;
    if (!in_reset) probe_expanders();
    // Everything is there and free: now take it, inputs first (taking an input drives nothing),
    // then the outputs, low, then the expanders.
    request_lines(plan);
    // Needs the select request that request_lines() made, since the trial patterns are written
    // through it.
    take_fast_path(plan);
    // RESET was requested low with the other outputs, so until this call the expanders are held in
    // reset. Without a reset pin the call does nothing.
    hold_expanders_in_reset(false);
    if (in_reset) {
        try {
            probe_expanders();
        } catch (const std::exception&) {
            hold_expanders_in_reset(true);  // as the boot left them
            throw;
        }
    }
    start_expanders();
}

// Talks to the bus directly, through a temporary Mcp23017 for each expander. That is possible only
// before start_expanders(), because from then on the bus belongs to the owner's thread.
void GpiodBoard::probe_expanders() {
    for (const auto& expander : expander_plan) i2c::Mcp23017(*bus, expander.i2c_address).probe();
}

// Tries to move the matrix to the mapped registers. Failing to is no error: the reason is appended
// to scan_path for describe(), fast stays null and drive() and read() keep using the chip. Only an
// exception from a chip call or the opener ends the claim.
void GpiodBoard::take_fast_path(const PinPlan& plan) {
    if (!open_fast_path) {
        scan_path += " (gpio-fast-path off)";
        return;
    }
    if (!plan.matrix || select_request < 0) return;
    const Route& data = routes[plan.matrix->data];
    uint32_t select = 0;
    for (const uint8_t* lines : {plan.matrix->row, plan.matrix->col}) {
        for (int i = 0; i < 3; ++i) {
            const Route& line = routes[lines[i]];
            // The masks are 32-bit words with one bit for each line, so a line of 32 or more has
            // no bit in them, and shifting by it would be undefined.
            if (line.kind != Route::LINE || line.line >= 32) {
                scan_path += " (a matrix line outside GPIO 0-31)";
                return;
            }
            select |= 1u << line.line;
        }
    }
    if (data.kind != Route::LINE || data.line >= 32) {
        scan_path += " (the data line outside GPIO 0-31)";
        return;
    }
    std::string why;
    // The opener gets the select lines as the only writable ones. The data line is left out of the
    // mask because it is only read.
    auto mapped = open_fast_path(select, why);
    if (!mapped) {
        scan_path += " (" + why + ")";
        TILTOR_LOG(*log, info) << "gpiod board: the scanner uses " + scan_path;
        return;
    }
    // The registers must follow the lines: two patterns written through the chip, read back
    // through the mapping, and the data line read both ways. A device of another SoC (or none),
    // or a wrong input register, reads otherwise.
    const auto& lines = requests[select_request]->levels;
    bool follows = true;
    // Bit i of the pattern is the level at place i of the request: 0b101010 raises places 1, 3 and
    // 5, and 0b010101 the other three. The closing 0 also leaves the select lines low, as they
    // were requested.
    for (const int pattern : {0b101010, 0b010101, 0}) {
        std::vector<int> levels(lines.size());
        uint32_t expected = 0;
        for (size_t i = 0; i < levels.size(); ++i) levels[i] = (pattern >> i) & 1;
        set_request(select_request, levels);
        for (int pin = 0; pin < PIN_COUNT; ++pin) {
            const Route& route = routes[pin];
            if (route.kind == Route::LINE && route.request == select_request && levels[route.index])
                expected |= 1u << route.line;
        }
        follows = follows && (mapped->levels() & select) == expected;
        const uint32_t data_level = chip->get_value(data.line) ? 1 : 0;
        follows = follows && ((mapped->levels() >> data.line) & 1) == data_level;
    }
    const std::string where = mapped->path() + " (" + mapped->layout().soc + " registers)";
    if (!follows) {
        scan_path += " (the levels read through " + where +
                     " do not follow the lines: another SoC's device?)";
        TILTOR_LOG(*log, warning) << "gpiod board: the scanner uses " + scan_path;
        return;
    }
    // Set only after all patterns have matched. From here read() takes the data pin from the
    // registers and drive() sends select writes to drive_fast().
    fast = std::move(mapped);
    fast_data_pin = plan.matrix->data;
    fast_data_line = data.line;
    scan_path = where;
}

// The matrix's select lines through the registers: no system call. False for other pins.
bool GpiodBoard::drive_fast(const PinLevel* levels, size_t count) {
    uint32_t mask = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
        const Route& line = route(levels[i].pin);
        // One pin outside the select request refuses the whole batch. Nothing has been written
        // yet, so drive() can still send all of it through the chip.
        if (line.kind != Route::LINE || line.request != select_request) return false;
        mask |= 1u << line.line;
        if (levels[i].level) high |= 1u << line.line;
    }
    Request& request = *requests[select_request];
    std::lock_guard<utility::PriorityMutex> lock(request.mutex);  // read() sees what is driven
    fast->drive(mask, high);
    for (size_t i = 0; i < count; ++i) {
        // The stored levels must follow the registers, because a later write through the chip
        // sends the whole request's levels and would put old ones back on the lines.
        request.levels[route(levels[i].pin).index] = levels[i].level ? 1 : 0;
    }
    return true;
}

// Returns a copy of the plan with the interlock's pins added as outputs, so they are routed,
// checked and requested like the others. A negative pin means the setting is not used.
PinPlan GpiodBoard::with_interlock(const PinPlan& documents) const {
    PinPlan plan = documents;
    const std::pair<int, const char*> own[] = {{interlock.heartbeat, "heartbeat-pin"},
                                               {interlock.expander_reset, "expander-reset-pin"}};
    for (const auto& [pin, setting] : own) {
        if (pin < 0) continue;
        const std::string what = std::string(setting) + " " + std::to_string(pin);
        if (!line_of_pin(pin)) {
            throw PinError(pin, what + " is no GPIO pin of the header (0-16, 21-31)");
        }
        // Searches the growing copy, not the documents, so the same pin given for both settings is
        // refused as well: the heartbeat pin is already among the outputs when the reset pin is
        // checked.
        const bool used = std::count(plan.outputs.begin(), plan.outputs.end(), pin) > 0 ||
                          std::count(plan.inputs.begin(), plan.inputs.end(), pin) > 0;
        if (used) throw PinError(pin, what + " is a pin of the machine's documents too");
        plan.outputs.push_back(pin);
    }
    return plan;
}

// Also -1 until request_lines() has given the pin its request; make_safe() then leaves RESET
// alone.
int GpiodBoard::expander_reset_request() const {
    return interlock.expander_reset < 0 ? -1 : routes[interlock.expander_reset].request;
}

void GpiodBoard::hold_expanders_in_reset(bool held) {
    if (interlock.expander_reset < 0) return;
    const Route& reset = routes[interlock.expander_reset];
    // RESET is active low: 0 holds the chips, 1 lets them run. The pin has a request of its own,
    // so the list has one level. If the write throws, expanders_in_reset keeps its old value.
    set_request(reset.request, {held ? 0 : 1});
    expanders_in_reset = held;
    // The chip answers a microsecond after RESET rises; a filter against coil noise on a long
    // RESET wire takes longer. A millisecond, once a start, costs nothing.
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void GpiodBoard::route_pins(const PinPlan& plan) {
    for (const auto& expander : plan.expanders) {
        bool known = false;
        // An expander named twice, with the same base and address, is kept once, so it is probed
        // and handed to the owner once. One that differs in either value stays a separate entry
        // for refused_pins() to judge.
        for (const auto& planned : expander_plan) {
            known = known || (planned.pin_base == expander.pin_base &&
                              planned.i2c_address == expander.i2c_address);
        }
        if (!known) expander_plan.push_back(expander);
    }
    // Both lists run parallel to expander_plan: entry i holds one bit for each pin of expander i.
    expander_outputs.assign(expander_plan.size(), 0);
    expander_inputs.assign(expander_plan.size(), 0);
    PinPlan routed = plan;
    routed.expanders = expander_plan;
    const auto refused =
        refused_pins(routed, chip->name(), [this](int line) { return chip->has_line(line); });
    // Only the first refusal is thrown, and before any route is filled or any line requested.
    if (!refused.empty()) throw refused.front();
    auto add = [&](int pin, PinMode mode) {
        // A negative result means that no expander covers the pin, so it has to be a line of the
        // chip.
        const int expander = expander_of(expander_plan, pin);
        if (expander >= 0) {
            route_expander_pin(pin, mode, static_cast<size_t>(expander),
                               pin - expander_plan[expander].pin_base);
        } else {
            route_line(pin, mode);
        }
    };
    for (int pin : plan.inputs) add(pin, PinMode::input);
    for (int pin : plan.outputs) add(pin, PinMode::output);
}

void GpiodBoard::route_expander_pin(int pin, PinMode mode, size_t expander, int offset) {
    // The offset counts from the expander's pin base: with base 100, pin 109 has offset 9 and bit
    // 0x0200, which is bit 1 of the second port.
    const uint16_t bit = static_cast<uint16_t>(1u << offset);
    if (mode == PinMode::input) {
        expander_inputs[expander] |= bit;  // pulled up: a switch to ground reads 0 when closed
    } else {
        expander_outputs[expander] |= bit;
    }
    Route& route = routes[pin];
    route.mode = mode;
    route.kind = Route::EXPANDER;
    route.expander = static_cast<int>(expander);
    route.expander_pin = offset;
}

void GpiodBoard::route_line(int pin, PinMode mode) {
    const auto line = line_of_pin(pin);  // a line of the chip (refused_pins saw to it)
    // These two lines draw a warning only; the pin is still routed and used.
    if (*line == 0 || *line == 1) {
        TILTOR_LOG(*log, warning) << "gpiod board: pin " + std::to_string(pin) + " is GPIO " +
                                         std::to_string(*line) +
                                         " (ID_SD/ID_SC), which the Pi reads a HAT's EEPROM "
                                         "on while it boots: a switch or an output there may "
                                         "upset the boot";
    }
    Route& route = routes[pin];
    route.mode = mode;
    route.kind = Route::LINE;
    // The route's request stays -1 for now. request_lines() sets it for outputs only, and read()
    // and drive() later tell an output line from an input by it.
    route.line = *line;
}

// Has to run before request_lines(): afterwards the board's own lines would show up as held.
// Inputs and outputs are both checked, and the first held line in pin order is the one reported.
void GpiodBoard::check_lines() const {
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        const Route& route = routes[pin];
        if (route.kind != Route::LINE) continue;
        const std::string holder = chip->holder(route.line);
        if (!holder.empty()) {
            throw std::runtime_error("gpiod board: " + describe_line(*chip, route.line, pin) +
                                     " is held by \"" + holder +
                                     "\": stop that program or free the line (gpioinfo shows "
                                     "who holds which line)");
        }
    }
}

void GpiodBoard::request_lines(const PinPlan& plan) {
    std::vector<int> inputs;
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        if (routes[pin].kind == Route::LINE && routes[pin].mode == PinMode::input) {
            inputs.push_back(routes[pin].line);
        }
    }
    // One request each: a read of a line of a request of several reads its first line.
    for (int line : inputs) chip->request_inputs({line});
    auto request = [&](const std::vector<int>& pins) {
        std::vector<int> lines;
        for (int pin : pins) {
            // The request's number is its place in requests, and set_request() and drive() pass
            // that same number to the chip. So request_outputs() and push_back() must stay paired
            // and in this order.
            routes[pin].request = static_cast<int>(requests.size());
            routes[pin].index = static_cast<int>(lines.size());
            lines.push_back(routes[pin].line);
        }
        chip->request_outputs(lines);
        requests.push_back(std::make_unique<Request>());
        requests.back()->levels.assign(lines.size(), 0);
    };
    // The matrix's select lines together, so a read sets them in one call; every other output
    // line alone, so its writers never share a request.
    std::vector<int> select;
    if (plan.matrix) {
        for (const uint8_t* lines : {plan.matrix->row, plan.matrix->col}) {
            for (int i = 0; i < 3; ++i) {
                if (routes[lines[i]].kind == Route::LINE) select.push_back(lines[i]);
            }
        }
    }
    if (!select.empty()) {
        select_request = static_cast<int>(requests.size());
        request(select);
    }
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        const Route& route = routes[pin];
        // The select lines already have a request by now and are skipped. The interlock's pins are
        // ordinary outputs here, so each gets a request to itself.
        if (route.kind == Route::LINE && route.mode == PinMode::output && route.request < 0) {
            request({pin});
        }
    }
}

void GpiodBoard::start_expanders() {
    if (expander_plan.empty()) return;
    // The callback lowers the Pi's outputs before it puts the expanders in reset, so a RESET write
    // that throws cannot keep those outputs on. It captures this, so the owner must not outlive
    // the board.
    owner = std::make_unique<i2c::BusOwner>(
        *bus, "gpiod board", i2c::BusOwner::Options{bus_priority},
        [this](const std::string&) {
            hold_low();
            hold_expanders_in_reset(true);
        },
        *log);
    for (size_t i = 0; i < expander_plan.size(); ++i) {
        // Added in the order of expander_plan, because read(), drive() and describe() give the
        // owner an expander's index in that list.
        owner->add(expander_plan[i].i2c_address, expander_outputs[i], expander_inputs[i]);
    }
}

// Also when a coil on the bus could not be switched off: the Pi's outputs go low too. The
// expanders stay out of reset, so that their latches can still be written low.
void GpiodBoard::hold_low() {
    // Nothing here clears the flag again: drive() calls that see it write 0 for every pin of a
    // load, whatever level they were given.
    held_low = true;
    const int reset_request = expander_reset_request();
    for (size_t i = 0; i < requests.size(); ++i) {
        if (static_cast<int>(i) == select_request || static_cast<int>(i) == reset_request) continue;
        try {
            set_request(static_cast<int>(i), std::vector<int>(requests[i]->levels.size(), 0));
        } catch (const std::runtime_error& error) {
            // Reported and not thrown, so one failing request does not keep the remaining ones
            // from going low.
            line_outage.failed(error.what());
        }
    }
}

void GpiodBoard::set_request(int index, const std::vector<int>& levels) {
    Request& request = *requests[index];
    // Held over the chip call too, so two writers of one request reach the chip in the order in
    // which they stored their levels. The list must have one level for each line of the request.
    // Unlike in drive(), a failure is left to the caller.
    std::lock_guard<utility::PriorityMutex> lock(request.mutex);
    request.levels = levels;
    chip->set_values(index, request.levels);
}

const GpiodBoard::Route& GpiodBoard::route(int pin) const {
    static const Route none;
    // A number outside the table gets an empty route of kind NONE, so callers meet it as an
    // unclaimed pin instead of indexing past the array.
    return pin >= 0 && pin < PIN_COUNT ? routes[pin] : none;
}

void GpiodBoard::add_expander(const Expander& expander) {
    for (const auto& planned : expander_plan) {
        if (planned.pin_base == expander.pin_base && planned.i2c_address == expander.i2c_address)
            return;
    }
    throw std::logic_error("expander at pin base " + std::to_string(expander.pin_base) +
                           " was not claimed");
}

// Changes nothing on the hardware: claim() has already fixed each pin's direction, so this only
// checks that the caller expects the same one.
void GpiodBoard::set_mode(int pin, PinMode mode) {
    const Route& found = route(pin);
    if (found.kind == Route::NONE || found.mode != mode) {
        throw std::logic_error("pin " + std::to_string(pin) + " was not claimed as an " +
                               (mode == PinMode::output ? "output" : "input"));
    }
}

int GpiodBoard::read(int pin) {
    if (pin == fast_data_pin) return (fast->levels() >> fast_data_line) & 1;
    const Route& found = route(pin);
    switch (found.kind) {
        case Route::LINE:
            // An output line is answered from the stored levels without asking the chip. For an
            // input, whose request is -1, the line itself is read.
            if (found.request >= 0) {
                Request& request = *requests[found.request];
                std::lock_guard<utility::PriorityMutex> lock(request.mutex);
                return request.levels[found.index];
            }
            try {
                const int level = chip->get_value(found.line);
                line_outage.answered();
                return level;
            } catch (const std::runtime_error& error) {
                line_outage.failed(error.what());
                return 1;  // inputs are active low: an unreadable switch reads open
            }
        case Route::EXPANDER:
            try {
                return owner->read(found.expander, found.expander_pin);
            } catch (const std::runtime_error&) {  // said by the owner
                return 1;
            }
        case Route::NONE:
            break;
    }
    throw std::logic_error("pin " + std::to_string(pin) + " was not claimed");
}

void GpiodBoard::drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) {
    // The pins already written go in one word, not an allocation: the scanner writes its
    // select lines here for every switch it reads.
    constexpr size_t WORD = 64;
    if (count > WORD) {
        // For example, 100 pins go as 64 and then 36, each part written, and waited for if asked,
        // before the next.
        for (size_t start = 0; start < count; start += WORD)
            drive(levels + start, std::min(WORD, count - start), load, acknowledged);
        return;
    }
    if (load == Load::select && fast && drive_fast(levels, count)) return;
    // After a coil could not be switched off, only the matrix's select lines change.
    const bool off = load != Load::select && held_low.load(std::memory_order_relaxed);
    // Bit j is set once levels[j] has been taken into a write. The outer loop then skips it, so
    // each request or port is handled once, at its first pin.
    uint64_t done = 0;
    auto is_done = [&](size_t j) { return (done >> j) & 1; };
    std::array<i2c::BusOwner::Change, WORD> changes;  // stated together once all are known
    size_t posts = 0;
    for (size_t i = 0; i < count; ++i) {
        if (is_done(i)) continue;
        const Route& first = route(levels[i].pin);
        // Every later pin of the same request, or of the same expander port, goes with it.
        auto together = [&](const Route& other) {
            if (first.kind == Route::LINE) {
                return other.kind == Route::LINE && other.request == first.request;
            }
            return other.kind == Route::EXPANDER && other.expander == first.expander &&
                   other.expander_pin / 8 == first.expander_pin / 8;
        };
        if (first.kind == Route::LINE && first.request >= 0) {
            Request& request = *requests[first.request];
            std::lock_guard<utility::PriorityMutex> lock(request.mutex);
            for (size_t j = i; j < count; ++j) {
                const Route& other = route(levels[j].pin);
                if (is_done(j) || !together(other)) continue;
                // Applied in list order, so if a pin appears twice its later level wins.
                request.levels[other.index] = levels[j].level && !off ? 1 : 0;
                done |= uint64_t{1} << j;
            }
            try {
                chip->set_values(first.request, request.levels);
                line_outage.answered();
            } catch (const std::runtime_error& error) {
                // The failure is reported and the loop continues, so the batch's other requests
                // and expander ports are still written.
                line_outage.failed(error.what());
            }
        } else if (first.kind == Route::EXPANDER) {
            uint8_t mask = 0, bits = 0;
            for (size_t j = i; j < count; ++j) {
                const Route& other = route(levels[j].pin);
                if (is_done(j) || !together(other)) continue;
                const uint8_t bit = static_cast<uint8_t>(1u << (other.expander_pin % 8));
                mask |= bit;
                // Pins 8 high and 9 low of one expander give port 1, mask 0x03 and bits 0x01. Pins
                // of the port that are not in the batch stay out of the mask.
                bits = levels[j].level && !off ? (bits | bit) : (bits & ~bit);
                done |= uint64_t{1} << j;
            }
            const int port = first.expander_pin / 8;
            changes[posts++] = {first.expander, port, mask, bits};
        } else {
            // Reached for an input line as well as for an unknown pin, since neither has a
            // request.
            throw std::logic_error("pin " + std::to_string(levels[i].pin) +
                                   " was not claimed as an output");
        }
    }
    // Every port stated at once, before waiting for any: a chip's two ports go in one write.
    if (posts > 0) owner->post_all(changes.data(), posts, load);
    // Only expander ports need waiting for: the chip calls above have returned by now.
    for (size_t i = 0; acknowledged && i < posts; ++i) {
        owner->wait(changes[i].expander, changes[i].port);
    }
}

void GpiodBoard::release() { make_safe(); }

std::vector<std::string> GpiodBoard::describe() {
    std::vector<std::string> lines;
    // Before claim() has opened a chip there is nothing to describe, and the list is empty.
    if (!chip) return lines;
    lines.push_back("chip " + chip->name() + " [" + chip->label() + "], " +
                    std::to_string(chip->line_count()) + " lines");
    lines.push_back("scan: the matrix's lines through " + scan_path);
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        const Route& found = routes[pin];
        if (found.kind != Route::LINE) continue;
        const std::string holder = chip->holder(found.line);
        lines.push_back("line " + std::to_string(found.line) + " (pin " + std::to_string(pin) +
                        ", header pin " + std::to_string(header_position(pin)) +
                        "): " + (found.mode == PinMode::output ? "output" : "input") +
                        ", held by \"" + (holder.empty() ? "nobody" : holder) + "\"");
    }
    for (size_t i = 0; owner && i < expander_plan.size(); ++i) {
        char text[200];
        const int base = expander_plan[i].pin_base;
        const int address = expander_plan[i].i2c_address;
        try {
            // Asks the chip for its registers over the bus. An expander that fails gets a line
            // saying so, and the next ones are still described.
            const auto r = owner->read_back(static_cast<int>(i));
            std::snprintf(text, sizeof text,
                          "expander 0x%02x on %s, pins %d-%d: IODIR A 0x%02x B 0x%02x (1: input), "
                          "GPPU A 0x%02x B 0x%02x, OLAT A 0x%02x B 0x%02x, GPIO A 0x%02x B 0x%02x",
                          address, bus->name().c_str(), base, base + 15, r.iodir[0], r.iodir[1],
                          r.gppu[0], r.gppu[1], r.olat[0], r.olat[1], r.gpio[0], r.gpio[1]);
        } catch (const std::runtime_error& error) {
            std::snprintf(text, sizeof text, "expander 0x%02x on %s: does not answer (%s)", address,
                          bus->name().c_str(), error.what());
        }
        lines.push_back(text);
    }
    return lines;
}

bool GpiodBoard::is_on_bus(int pin) const { return route(pin).kind == Route::EXPANDER; }

// Tries every step even if earlier ones fail, then throws one std::runtime_error with the messages
// joined by "; ". Unlike hold_low(), it lowers the matrix's select lines too.
void GpiodBoard::make_safe() {
    // Each output on its own: one that cannot be reached must not keep the others on.
    std::string failed;
    auto attempt = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& error) {
            failed += (failed.empty() ? "" : "; ") + std::string(error.what());
        }
    };
    const int reset_request = expander_reset_request();
    for (size_t i = 0; i < requests.size(); ++i) {
        // Lowering RESET in this loop would put the expanders in reset before the owner could
        // write their latches low.
        if (static_cast<int>(i) == reset_request) continue;
        attempt([&] {
            set_request(static_cast<int>(i), std::vector<int>(requests[i]->levels.size(), 0));
        });
    }
    // A chip held in reset already (an earlier release, a bus fault) is at power-on, every pin
    // an input, and acknowledges nothing: writing its latches again could only fail.
    if (owner && !expanders_in_reset) attempt([&] { owner->make_safe(); });
    // Last: a chip held in reset takes no more writes (and has every pin an input).
    if (reset_request >= 0) attempt([&] { hold_expanders_in_reset(true); });
    if (!failed.empty()) throw std::runtime_error(failed);
}

std::vector<BusStatistics> GpiodBoard::bus_statistics() {
    // Without expanders no owner is ever made, so the list is empty; otherwise it has one entry,
    // for the one bus.
    if (!owner) return {};
    return {owner->statistics()};
}

namespace {

std::unique_ptr<MappedGpio> map_soc_registers(uint32_t writable, std::string& why) {
    // The unit hides /proc; the device tree names the SoC ("raspberrypi,4-model-b\0brcm,bcm2711").
    std::ifstream file("/sys/firmware/devicetree/base/compatible");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. A file that cannot be opened leaves the string empty, which has its own reason
    // below.
    std::string compatible((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The entries are separated by NUL bytes; as spaces, the whole list stays readable in the
    // message.
    std::replace(compatible.begin(), compatible.end(), '\0', ' ');
    const GpioRegisters* layout = registers_of(compatible);
    if (!layout) {
        why = compatible.empty() ? "no device tree names the SoC"
                                 : "a SoC whose registers it does not know: " + compatible;
        return nullptr;
    }
    return MappedGpio::map(layout->device, *layout, writable, why);
}

}  // namespace

std::shared_ptr<Board> make_gpiod_board(const std::string& chip, int i2c_bus, int bus_priority,
                                        InterlockPins interlock, bool fast_path,
                                        std::shared_ptr<utility::Log> log) {
    // Must come before the lambda below copies log, because that lambda dereferences it.
    log = utility::given_or_standard_error(std::move(log));
    return std::make_shared<GpiodBoard>(
        [chip] { return GpiodChip::open(chip); },
        [i2c_bus, log] { return std::make_unique<DeviceI2cBus>(i2c_bus, *log); }, bus_priority,
        interlock, fast_path ? GpiodBoard::FastPathOpener(map_soc_registers) : nullptr, log);
}

}  // namespace tiltor_driver::gpio::gpiod

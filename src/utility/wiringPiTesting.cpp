/*
 * Models a GPIO board in process-wide state behind the wiringPi signatures. A write goes straight
 * to the pin's level, or through a cached 8-pin latch when the pin belongs to a registered
 * expander. A read is worked out from the pin's mode, the matrix wiring and the input settings.
 * The simulation functions steer the inputs and inspect the outcome, while recorders collect
 * writes under a mutex. An expander has to be registered before its pins are written, or those
 * writes are treated as plain ones.
 */
#include "utility/wiringPiTesting.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "utility/Journal.h"

namespace tiltor_driver::utility::simulation {
namespace {

// Pin state lives in atomics: the scanning loop reads and writes pins hundreds of thousands of
// times a second, and a lock there would cost more than the settle time it models.
enum StoredMode : int { NO_MODE = 0, INPUT_MODE = 1, OUTPUT_MODE = 2 };

std::array<std::atomic<int>, PIN_COUNT> modes{};
// The driven level of output pins and of the matrix select lines; what an input pin reads comes
// from inputs_low or the matrix.
std::array<std::atomic<int>, PIN_COUNT> levels{};
// Stored inverted, so that the zero-initialised board reads high, the inactive level.
std::array<std::atomic<bool>, PIN_COUNT> inputs_low{};
std::array<std::atomic<uint64_t>, PIN_COUNT> reads{};
// Bit n is set while the switch at address n is closed; one load gives a consistent picture of all
// 64.
std::atomic<uint64_t> closed_mask{0};
std::array<std::atomic<int64_t>, MATRIX_SIZE> switch_changes{};  // steady-clock nanoseconds
std::array<std::atomic<int64_t>, PIN_COUNT> rises{};             // steady-clock nanoseconds
// Bytes 0..6: the matrix pins (rows, columns, data); bit 63: wired.
std::atomic<uint64_t> matrix_wiring{0};
// Lies above the seven pin bytes (bits 0 to 55), so no pin number can set or clear it.
constexpr uint64_t MATRIX_WIRED = uint64_t{1} << 63;

// Expander ports: each pin of a registered expander belongs to one 8-pin port, whose output
// latch the "chip" caches. Up to MAX_PORTS ports are modelled; later expanders stay plain pins.
constexpr int PORT_PINS = 8;
constexpr int MAX_PORTS = 64;
std::array<std::atomic<int>, PIN_COUNT> port_of{};  // port index + 1; 0: a pin of the Pi
std::array<std::atomic<int>, MAX_PORTS> port_latch{};
std::array<std::atomic<int>, MAX_PORTS> port_first_pin{};
std::atomic<int> ports_used{0};
std::atomic<int64_t> expander_write_nanoseconds{0};

std::atomic<int> setups{0};
// Not set back by reset(), so a recorder can tell later writes from earlier ones by number alone.
std::atomic<uint64_t> write_sequence{0};
std::atomic<int> recorders{0};

std::mutex bookkeeping_mutex;  // guards the two vectors below
std::vector<PinWrite> recorded_writes;
std::vector<ExpanderSetup> expanders;

std::mutex output_mutex;  // keeps each printed line whole

// Anything but exactly "0" leaves logging on, an unset variable included.
bool logging_from_environment() {
    const char* value = std::getenv("TILTOR_GPIO_LOG");
    return value == nullptr || std::strcmp(value, "0") != 0;
}
std::atomic<bool> log_enabled{logging_from_environment()};

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_mutex);
    std::cout << journal::line(LOG_DEBUG, line) << std::endl;
}

bool valid(int pin) { return pin >= 0 && pin < PIN_COUNT; }

int64_t now_nanoseconds() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The cast drops the bytes above the wanted one: index 6 takes bits 48 to 55, the data line.
uint8_t wiring_byte(uint64_t wiring, int index) {
    return static_cast<uint8_t>(wiring >> (8 * index));
}

bool is_matrix_line(int pin) {
    const uint64_t wiring = matrix_wiring.load(std::memory_order_relaxed);
    if (!(wiring & MATRIX_WIRED)) return false;
    for (int i = 0; i < 7; ++i) {
        if (wiring_byte(wiring, i) == pin) return true;
    }
    return false;
}

// Keeps the time of a rising edge of any pin but the matrix lines.
void note_level(int pin, int previous, int level) {
    // Writing 1 to a pin that is high already is no edge and keeps the earlier time.
    if (level == 1 && previous == 0 && !is_matrix_line(pin)) rises[pin] = now_nanoseconds();
}

int read_matrix(uint64_t wiring) {
    int address = 0;
    for (int bit = 0; bit < 3; ++bit) {
        address |= (levels[wiring_byte(wiring, bit)].load(std::memory_order_relaxed) ? 1 : 0)
                   << (bit + 3);
        address |= (levels[wiring_byte(wiring, bit + 3)].load(std::memory_order_relaxed) ? 1 : 0)
                   << bit;
    }
    return (closed_mask.load(std::memory_order_relaxed) >> address) & 1 ? 0 : 1;
}

// Spins instead of sleeping, since a sleep could overrun a wait of some microseconds by far.
void wait_for_bus() {
    const std::chrono::nanoseconds bus_time(expander_write_nanoseconds.load());
    if (bus_time.count() == 0) return;
    const auto until = std::chrono::steady_clock::now() + bus_time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Read-modify-write of the port from the cached latch, with the bus time in between: nothing
// here is atomic as a whole, just as on the machine.
void write_expander_pin(int port, int pin, int value) {
    const int bit = 1 << (pin - port_first_pin[port]);
    // Loaded before the bus wait, which is what lets writers collide: if two threads both load 0
    // and set bits 0 and 1, the later store leaves only its own bit. Loading after the wait would
    // hide that.
    int latch = port_latch[port].load();
    wait_for_bus();
    latch = value ? (latch | bit) : (latch & ~bit);
    port_latch[port].store(latch);
    // The whole port is written out, so a bit lost in a collision also shows in the level of a pin
    // this call was not asked to change.
    for (int i = 0; i < PORT_PINS; ++i) {
        const int port_pin = port_first_pin[port] + i;
        if (valid(port_pin)) {
            const int level = (latch >> i) & 1;
            note_level(port_pin, levels[port_pin].exchange(level, std::memory_order_relaxed),
                       level);
        }
    }
}

// A chip has 16 pins, hence two ports: pin base 100 gives one from 100 and one from 108.
void register_ports(int pin_base) {
    for (int first = pin_base; first < pin_base + 2 * PORT_PINS; first += PORT_PINS) {
        const int port = ports_used.fetch_add(1);
        if (port >= MAX_PORTS) return;
        // Like the real set-up, the new cache starts from the chip's output latch.
        int latch = 0;
        for (int i = 0; i < PORT_PINS && valid(first + i); ++i) latch |= levels[first + i] << i;
        port_latch[port] = latch;
        port_first_pin[port] = first;
        // Set last, because a nonzero entry sends digitalWrite to the latch and first pin stored
        // just above.
        for (int pin = first; pin < first + PORT_PINS && valid(pin); ++pin) port_of[pin] = port + 1;
    }
}

}  // namespace

void set_expander_write_time(std::chrono::microseconds time) {
    expander_write_nanoseconds = std::chrono::nanoseconds(time).count();
}

void set_logging(bool enabled) { log_enabled = enabled; }
bool logging() { return log_enabled; }

std::map<int, PinState> pins() {
    std::map<int, PinState> result;
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        int mode = modes[pin];
        if (mode != NO_MODE) {
            result[pin] = {mode == OUTPUT_MODE ? Mode::output : Mode::input, level(pin)};
        }
    }
    return result;
}

// The order of the tests matters: an output pin reports what was driven, even if it is wired as
// the data line; then comes the matrix, then the input setting. A pin without a mode counts as an
// input, and a number outside the board reads 1.
int level(int pin) {
    if (!valid(pin)) return 1;
    if (modes[pin] == OUTPUT_MODE) return levels[pin];
    uint64_t wiring = matrix_wiring.load(std::memory_order_acquire);
    if ((wiring & MATRIX_WIRED) && wiring_byte(wiring, 6) == pin) return read_matrix(wiring);
    return inputs_low[pin] ? 0 : 1;
}

// Has no effect on what an output pin or the wired data line reads, since level() decides those
// earlier.
void set_input_level(int pin, int level) {
    if (valid(pin)) inputs_low[pin] = level == 0;
}

void wire_switch_matrix(const SwitchMatrixPins& pins) {
    const uint8_t bytes[7] = {pins.row[0], pins.row[1], pins.row[2], pins.col[0],
                              pins.col[1], pins.col[2], pins.data};
    uint64_t wiring = MATRIX_WIRED;
    for (int i = 0; i < 7; ++i) wiring |= uint64_t{bytes[i]} << (8 * i);
    // All seven pins and the wired bit go out in one store, so a reader never sees a half-wired
    // matrix.
    matrix_wiring.store(wiring, std::memory_order_release);
}

void set_switch(int address, bool closed) {
    if (address < 0 || address >= MATRIX_SIZE) {
        throw std::out_of_range("switch address " + std::to_string(address) +
                                " is outside the matrix (0 to 63)");
    }
    const uint64_t bit = uint64_t{1} << address;
    // Stored before the mask changes, so whoever sees the switch's new state finds its time in
    // place.
    switch_changes[address] = now_nanoseconds();
    if (closed) {
        closed_mask.fetch_or(bit);
    } else {
        closed_mask.fetch_and(~bit);
    }
}

std::vector<int> closed_switches() {
    std::vector<int> result;
    const uint64_t mask = closed_mask;
    for (int address = 0; address < MATRIX_SIZE; ++address) {
        if ((mask >> address) & 1) result.push_back(address);
    }
    return result;
}

std::chrono::steady_clock::time_point last_switch_change(int address) {
    if (address < 0 || address >= MATRIX_SIZE) return {};
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(switch_changes[address]));
}

std::chrono::steady_clock::time_point last_rise(int pin) {
    if (!valid(pin)) return {};
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(rises[pin]));
}

int setup_calls() { return setups; }

uint64_t read_count(int pin) { return valid(pin) ? reads[pin].load() : 0; }

std::vector<ExpanderSetup> expander_setups() {
    std::lock_guard<std::mutex> lock(bookkeeping_mutex);
    return expanders;
}

// Read counts, the write sequence, the recorders and the logging choice are kept as well.
void reset() {
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        modes[pin] = NO_MODE;
        levels[pin] = 0;
        inputs_low[pin] = false;
        port_of[pin] = 0;
        rises[pin] = 0;
    }
    for (auto& change : switch_changes) change = 0;
    ports_used = 0;
    expander_write_nanoseconds = 0;
    closed_mask = 0;
    matrix_wiring = 0;
    std::lock_guard<std::mutex> lock(bookkeeping_mutex);
    expanders.clear();
}

WriteRecorder::WriteRecorder() {
    std::lock_guard<std::mutex> lock(bookkeeping_mutex);
    // Writes take their numbers under the same mutex, so each recorded write falls clearly before
    // or after this recorder's start.
    first_sequence = write_sequence + 1;
    ++recorders;
}

WriteRecorder::~WriteRecorder() {
    std::lock_guard<std::mutex> lock(bookkeeping_mutex);
    // The list is shared: it is cleared when the last recorder goes, so one that ends early takes
    // nothing from the others.
    if (--recorders == 0) recorded_writes.clear();
}

std::vector<PinWrite> WriteRecorder::writes() const {
    std::lock_guard<std::mutex> lock(bookkeeping_mutex);
    std::vector<PinWrite> result;
    for (const auto& write : recorded_writes) {
        if (write.sequence >= first_sequence) result.push_back(write);
    }
    return result;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets a last chance after the final sleep and
    // is tested once even with a timeout of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tiltor_driver::utility::simulation

namespace sim = tiltor_driver::utility::simulation;

int wiringPiSetup() {
    if (sim::log_enabled) sim::print_line("WiringPiSetup() called");
    ++sim::setups;
    return 0;
}

void pinMode(int pin, int mode) {
    if (sim::log_enabled) {
        sim::print_line("Set pin " + std::to_string(pin) + " into mode " + std::to_string(mode));
    }
    // 1 means output and any other mode counts as input. The stored level is left alone, so a pin
    // turned back into an output reports its last driven level.
    if (sim::valid(pin)) sim::modes[pin] = mode == 1 ? sim::OUTPUT_MODE : sim::INPUT_MODE;
}

int digitalRead(int pin) {
    if (sim::log_enabled) sim::print_line("Reading pin " + std::to_string(pin));
    if (sim::valid(pin)) sim::reads[pin].fetch_add(1, std::memory_order_relaxed);
    return sim::level(pin);
}

void digitalWrite(int pin, int value) {
    if (sim::log_enabled) {
        sim::print_line("Writing pin " + std::to_string(pin) + " with value " +
                        std::to_string(value));
    }
    // A pin number outside the board changes no level, but the write is still recorded below, with
    // the value as it was passed.
    if (sim::valid(pin)) {
        const int port = sim::port_of[pin] - 1;
        if (port >= 0) {
            sim::write_expander_pin(port, pin, value == 0 ? 0 : 1);
        } else {
            const int level = value == 0 ? 0 : 1;
            sim::note_level(pin, sim::levels[pin].exchange(level, std::memory_order_relaxed),
                            level);
        }
    }
    if (sim::recorders.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(sim::bookkeeping_mutex);
        // Tested again under the lock: the last recorder may have gone since the first test, and a
        // write added then would stay in the cleared list.
        if (sim::recorders > 0) {
            sim::recorded_writes.push_back(
                {++sim::write_sequence, pin, value, std::chrono::steady_clock::now()});
        }
    }
}

int mcp23017Setup(int pinBase, int i2cAddress) {
    if (sim::log_enabled) {
        sim::print_line("mcp23017Setup called with pinBase " + std::to_string(pinBase) +
                        " and i2cAddress " + std::to_string(i2cAddress));
    }
    // Held across the port registration too, so two set-ups cannot interleave and each chip gets
    // adjacent port numbers.
    std::lock_guard<std::mutex> lock(sim::bookkeeping_mutex);
    sim::expanders.push_back({pinBase, i2cAddress});
    sim::register_ports(pinBase);
    return 0;
}

#include "gpio/SimulatedBoard.h"

#include <sys/prctl.h>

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
#include "utility/PriorityMutex.h"

namespace tiltor_driver::gpio {
namespace {

// Pin state lives in atomics: the scanning loop reads and writes pins hundreds of thousands of
// times a second, and a lock there would cost more than the settle time it models.
enum StoredMode : int { NO_MODE = 0, INPUT_MODE = 1, OUTPUT_MODE = 2 };
constexpr int PIN_COUNT = SimulatedBoard::PIN_COUNT;
constexpr uint64_t MATRIX_WIRED = uint64_t{1} << 63;
// Expander ports: each pin of a registered expander belongs to one 8-pin port, whose output
// latch the "chip" caches. Up to MAX_PORTS ports are modelled; later expanders stay plain pins.
constexpr int PORT_PINS = 8;
constexpr int MAX_PORTS = 64;

bool valid(int pin) { return pin >= 0 && pin < PIN_COUNT; }

int64_t now_nanoseconds() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

std::chrono::steady_clock::time_point time_point(int64_t nanoseconds) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

uint8_t wiring_byte(uint64_t wiring, int index) {
    return static_cast<uint8_t>(wiring >> (8 * index));
}

// A system call keeps its thread busy.
void spin(int64_t nanoseconds) {
    if (nanoseconds == 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// An I2C transfer puts its thread to sleep until the controller's interrupt, which comes without
// the timer slack an ordinary thread's sleep has.
void sleep_exactly(int64_t nanoseconds) {
    if (nanoseconds == 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    std::this_thread::sleep_until(until);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
}

bool logging_from_environment() {
    const char* value = std::getenv("TILTOR_GPIO_LOG");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

std::mutex output_mutex;  // keeps each printed line whole, whichever board prints

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_mutex);
    std::cout << utility::journal::line(LOG_DEBUG, line) << std::endl;
}

}  // namespace

struct SimulatedBoard::State {
    std::array<std::atomic<int>, PIN_COUNT> modes{};
    std::array<std::atomic<int>, PIN_COUNT> levels{};
    std::array<std::atomic<bool>, PIN_COUNT> inputs_low{};
    std::array<std::atomic<uint64_t>, PIN_COUNT> reads{};
    std::array<std::atomic<int64_t>, PIN_COUNT> rises{};  // steady-clock nanoseconds
    std::atomic<uint64_t> closed_mask{0};
    std::array<std::atomic<int64_t>, MATRIX_SIZE> switch_changes{};  // steady-clock ns
    // Bytes 0..6: the matrix pins (rows, columns, data); bit 63: wired.
    std::atomic<uint64_t> matrix_wiring{0};

    std::array<std::atomic<int>, PIN_COUNT> port_of{};  // port index + 1; 0: a pin of the Pi
    std::array<std::atomic<int>, MAX_PORTS> port_latch{};
    std::array<std::atomic<int>, MAX_PORTS> port_first_pin{};
    std::atomic<int> ports_used{0};

    // The costs, in nanoseconds.
    std::atomic<int64_t> gpio_read{0};
    std::atomic<int64_t> gpio_write{0};
    std::atomic<int64_t> register_write{0};
    std::atomic<int64_t> register_read{0};
    // One bus for every expander: held for one transfer, and the latch it writes. Priority
    // inheritance: a real-time coil writer waiting for it lifts the display refresh holding it.
    utility::PriorityMutex bus;
    std::atomic<uint64_t> transfers{0};

    std::atomic<bool> log_enabled{logging_from_environment()};

    mutable std::mutex bookkeeping_mutex;  // guards the members below
    std::vector<Expander> expanders;
    std::map<int, WriteObserver> observers;
    int next_observer = 0;
    std::atomic<int> observer_count{0};

    // The line is built only when it is printed: the scanner reads and writes pins hundreds
    // of thousands of times a second.
    template <typename Line>
    void log(Line line) const {
        if (log_enabled.load(std::memory_order_relaxed)) print_line(line());
    }

    bool is_matrix_line(int pin) const {
        const uint64_t wiring = matrix_wiring.load(std::memory_order_relaxed);
        if (!(wiring & MATRIX_WIRED)) return false;
        for (int i = 0; i < 7; ++i) {
            if (wiring_byte(wiring, i) == pin) return true;
        }
        return false;
    }

    // Keeps the time of a rising edge of any pin but the matrix lines.
    void set_level(int pin, int level) {
        const int previous = levels[pin].exchange(level, std::memory_order_relaxed);
        if (level == 1 && previous == 0 && !is_matrix_line(pin)) rises[pin] = now_nanoseconds();
    }

    int read_matrix(uint64_t wiring) const {
        int address = 0;
        for (int bit = 0; bit < 3; ++bit) {
            address |= (levels[wiring_byte(wiring, bit)].load(std::memory_order_relaxed) ? 1 : 0)
                       << (bit + 3);
            address |=
                (levels[wiring_byte(wiring, bit + 3)].load(std::memory_order_relaxed) ? 1 : 0)
                << bit;
        }
        return (closed_mask.load(std::memory_order_relaxed) >> address) & 1 ? 0 : 1;
    }

    // The port's latch with the masked bits set as `bits` says, written in one transfer when it
    // changes; the pins change when the transfer ends.
    void write_port(int port, int mask, int bits) {
        std::lock_guard<utility::PriorityMutex> lock(bus);
        const int latch = (port_latch[port].load() & ~mask) | (bits & mask);
        if (latch == port_latch[port].load()) return;
        transfer(register_write);
        port_latch[port].store(latch);
        for (int i = 0; i < PORT_PINS; ++i) {
            const int port_pin = port_first_pin[port] + i;
            if (valid(port_pin)) set_level(port_pin, (latch >> i) & 1);
        }
    }

    void read_port() {
        std::lock_guard<utility::PriorityMutex> lock(bus);
        transfer(register_read);
    }

    void transfer(const std::atomic<int64_t>& cost) {
        transfers.fetch_add(1, std::memory_order_relaxed);
        sleep_exactly(cost.load(std::memory_order_relaxed));
    }

    int port_bit(int port, int pin) const { return 1 << (pin - port_first_pin[port]); }

    // The expander port index of a pin, -1 for a pin of the Pi (or none).
    int port(int pin) const {
        return valid(pin) ? port_of[pin].load(std::memory_order_relaxed) - 1 : -1;
    }

    void register_ports(int pin_base) {
        for (int first = pin_base; first < pin_base + 2 * PORT_PINS; first += PORT_PINS) {
            const int port = ports_used.fetch_add(1);
            if (port >= MAX_PORTS) return;
            // Like the real set-up, the new cache starts from the chip's output latch.
            int latch = 0;
            for (int i = 0; i < PORT_PINS && valid(first + i); ++i) {
                latch |= levels[first + i] << i;
            }
            port_latch[port] = latch;
            port_first_pin[port] = first;
            for (int pin = first; pin < first + PORT_PINS && valid(pin); ++pin) {
                port_of[pin] = port + 1;
            }
        }
    }

    void notify(int pin, int level) {
        if (observer_count.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard<std::mutex> lock(bookkeeping_mutex);
        for (const auto& entry : observers) entry.second(pin, level);
    }
};

SimulatedBoard::SimulatedBoard() : state(std::make_unique<State>()) {}

SimulatedBoard::~SimulatedBoard() = default;

void SimulatedBoard::claim(const PinPlan& plan) {
    state->log([] { return std::string("WiringPiSetup() called"); });
    if (!plan.matrix) return;
    const SwitchMatrix& pins = *plan.matrix;
    const uint8_t bytes[7] = {pins.row[0], pins.row[1], pins.row[2], pins.col[0],
                              pins.col[1], pins.col[2], pins.data};
    uint64_t wiring = MATRIX_WIRED;
    for (int i = 0; i < 7; ++i) wiring |= uint64_t{bytes[i]} << (8 * i);
    state->matrix_wiring.store(wiring, std::memory_order_release);
}

void SimulatedBoard::add_expander(const Expander& expander) {
    state->log([&] {
        return "mcp23017Setup called with pinBase " + std::to_string(expander.pin_base) +
               " and i2cAddress " + std::to_string(expander.i2c_address);
    });
    std::lock_guard<std::mutex> lock(state->bookkeeping_mutex);
    state->expanders.push_back(expander);
    state->register_ports(expander.pin_base);
}

void SimulatedBoard::set_mode(int pin, PinMode mode) {
    const int number = mode == PinMode::output ? 1 : 0;
    state->log(
        [&] { return "Set pin " + std::to_string(pin) + " into mode " + std::to_string(number); });
    if (valid(pin)) state->modes[pin] = mode == PinMode::output ? OUTPUT_MODE : INPUT_MODE;
}

int SimulatedBoard::read(int pin) {
    state->log([&] { return "Reading pin " + std::to_string(pin); });
    if (valid(pin)) state->reads[pin].fetch_add(1, std::memory_order_relaxed);
    if (state->port(pin) >= 0) {
        state->read_port();
    } else {
        spin(state->gpio_read.load(std::memory_order_relaxed));
    }
    return level(pin);
}

void SimulatedBoard::write(int pin, int value) {
    const PinLevel one{pin, value};
    write_all(&one, 1);
}

void SimulatedBoard::write_all(const PinLevel* levels, size_t count) {
    bool pi_lines = false;
    for (size_t i = 0; i < count; ++i) {
        state->log([&] {
            return "Writing pin " + std::to_string(levels[i].pin) + " with value " +
                   std::to_string(levels[i].level);
        });
        pi_lines = pi_lines || (valid(levels[i].pin) && state->port(levels[i].pin) < 0);
    }
    if (pi_lines) {  // one call for all of them; the lines change as it returns
        spin(state->gpio_write.load(std::memory_order_relaxed));
        for (size_t i = 0; i < count; ++i) {
            const int pin = levels[i].pin;
            if (valid(pin) && state->port(pin) < 0)
                state->set_level(pin, levels[i].level == 0 ? 0 : 1);
        }
    }
    uint64_t ports_written = 0;  // the ports of this call already written, by index
    for (size_t i = 0; i < count; ++i) {
        const int port = state->port(levels[i].pin);
        if (port < 0 || ((ports_written >> port) & 1)) continue;
        ports_written |= uint64_t{1} << port;
        // Every pin of this port in this call: one register write.
        int mask = 0, bits = 0;
        for (size_t j = i; j < count; ++j) {
            if (state->port(levels[j].pin) != port) continue;
            const int bit = state->port_bit(port, levels[j].pin);
            mask |= bit;
            bits = levels[j].level == 0 ? (bits & ~bit) : (bits | bit);
        }
        state->write_port(port, mask, bits);
    }
    for (size_t i = 0; i < count; ++i) state->notify(levels[i].pin, levels[i].level);
}

std::vector<std::string> SimulatedBoard::describe() {
    std::vector<std::string> lines{"simulated board: every pin in memory, no device opened"};
    for (const auto& expander : expanders()) {
        lines.push_back("expander at I2C address " + std::to_string(expander.i2c_address) +
                        " (modelled): pins " + std::to_string(expander.pin_base) + "-" +
                        std::to_string(expander.pin_base + 15));
    }
    return lines;
}

void SimulatedBoard::release() {
    state->log([] { return std::string("Releasing every output"); });
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        if (state->modes[pin] == OUTPUT_MODE) state->set_level(pin, 0);
        if (is_on_bus(pin)) state->modes[pin] = INPUT_MODE;
    }
    for (int port = 0; port < std::min<int>(state->ports_used, MAX_PORTS); ++port) {
        state->port_latch[port] = 0;
    }
}

bool SimulatedBoard::is_on_bus(int pin) const { return state->port(pin) >= 0; }

void SimulatedBoard::set_costs(const BoardCosts& costs) {
    state->gpio_read = costs.gpio_read.count();
    state->gpio_write = costs.gpio_write.count();
    state->register_write = costs.register_write().count();
    state->register_read = costs.register_read().count();
}

uint64_t SimulatedBoard::bus_transfers() const { return state->transfers.load(); }

void SimulatedBoard::set_logging(bool enabled) { state->log_enabled = enabled; }

std::map<int, SimulatedBoard::PinState> SimulatedBoard::pins() const {
    std::map<int, PinState> result;
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        const int mode = state->modes[pin];
        if (mode != NO_MODE) {
            result[pin] = {mode == OUTPUT_MODE ? PinMode::output : PinMode::input, level(pin)};
        }
    }
    return result;
}

int SimulatedBoard::level(int pin) const {
    if (!valid(pin)) return 1;
    if (state->modes[pin] == OUTPUT_MODE) return state->levels[pin];
    const uint64_t wiring = state->matrix_wiring.load(std::memory_order_acquire);
    if ((wiring & MATRIX_WIRED) && wiring_byte(wiring, 6) == pin) {
        return state->read_matrix(wiring);
    }
    return state->inputs_low[pin] ? 0 : 1;
}

void SimulatedBoard::set_input_level(int pin, int level) {
    if (valid(pin)) state->inputs_low[pin] = level == 0;
}

void SimulatedBoard::set_switch(int address, bool closed) {
    if (address < 0 || address >= MATRIX_SIZE) {
        throw std::out_of_range("switch address " + std::to_string(address) +
                                " is outside the matrix (0 to 63)");
    }
    const uint64_t bit = uint64_t{1} << address;
    state->switch_changes[address] = now_nanoseconds();
    if (closed) {
        state->closed_mask.fetch_or(bit);
    } else {
        state->closed_mask.fetch_and(~bit);
    }
}

std::vector<int> SimulatedBoard::closed_switches() const {
    std::vector<int> result;
    const uint64_t mask = state->closed_mask;
    for (int address = 0; address < MATRIX_SIZE; ++address) {
        if ((mask >> address) & 1) result.push_back(address);
    }
    return result;
}

std::chrono::steady_clock::time_point SimulatedBoard::last_switch_change(int address) const {
    if (address < 0 || address >= MATRIX_SIZE) return {};
    return time_point(state->switch_changes[address]);
}

std::chrono::steady_clock::time_point SimulatedBoard::last_rise(int pin) const {
    if (!valid(pin)) return {};
    return time_point(state->rises[pin]);
}

uint64_t SimulatedBoard::read_count(int pin) const {
    return valid(pin) ? state->reads[pin].load() : 0;
}

std::vector<Expander> SimulatedBoard::expanders() const {
    std::lock_guard<std::mutex> lock(state->bookkeeping_mutex);
    return state->expanders;
}

int SimulatedBoard::add_write_observer(WriteObserver observer) {
    std::lock_guard<std::mutex> lock(state->bookkeeping_mutex);
    const int id = state->next_observer++;
    state->observers.emplace(id, std::move(observer));
    ++state->observer_count;
    return id;
}

void SimulatedBoard::remove_write_observer(int id) {
    std::lock_guard<std::mutex> lock(state->bookkeeping_mutex);
    if (state->observers.erase(id) > 0) --state->observer_count;
}

}  // namespace tiltor_driver::gpio

#include "tiltor/gpio/SimulatedBoard.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gpio/i2c/BusOwner.h"
#include "gpio/i2c/ExpanderModel.h"
#include "tiltor/utility/Journal.h"
#include "tiltor/utility/JournalLog.h"

namespace tiltor_driver::gpio {
namespace {

// Pin state lives in atomics: the scanning loop reads and writes pins hundreds of thousands of
// times a second, and a lock there would cost more than the settle time it models.
enum StoredMode : int { NO_MODE = 0, INPUT_MODE = 1, OUTPUT_MODE = 2 };
constexpr int PIN_COUNT = SimulatedBoard::PIN_COUNT;
constexpr uint64_t MATRIX_WIRED = uint64_t{1} << 63;
// Expander ports: each pin of a registered expander belongs to one 8-pin port, expander n having
// ports 2n and 2n + 1. Up to MAX_PORTS ports are modelled; later expanders stay plain pins.
constexpr int PORT_PINS = 8;
constexpr int MAX_PORTS = 64;
constexpr int I2C_ADDRESSES = 128;

bool valid(int pin) { return pin >= 0 && pin < PIN_COUNT; }

void check_switch(int address) {
    if (address < 0 || address >= SimulatedBoard::MATRIX_SIZE) {
        throw std::out_of_range("switch address " + std::to_string(address) +
                                " is outside the matrix (0 to 63)");
    }
}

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

std::string no_expander(int address) {
    return "no expander at I2C address " + std::to_string(address);
}

// The pin lines come from the scanner's own thread: written to the journal, hundreds of
// thousands a second, they stall it on a full pipe until the watchdog ends the service. There
// they are only printed when asked for (TILTOR_GPIO_LOG=1).
bool logging_from_environment() {
    const char* value = std::getenv("TILTOR_GPIO_LOG");
    if (value == nullptr || *value == '\0') return !utility::journal::active();
    return std::strcmp(value, "0") != 0;
}

std::mutex output_mutex;  // keeps each printed line whole, whichever board prints

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_mutex);
    std::cout << utility::journal::line(LOG_DEBUG, line) << std::endl;
}

}  // namespace

struct SimulatedBoard::State {
    State(int bus_priority, int reset_pin, std::shared_ptr<utility::Log> reports)
        : reset_pin(reset_pin),
          reports(std::move(reports)),
          model([this](int address, uint16_t driven, uint16_t) { show(address, driven); }),
          owner(std::make_unique<i2c::BusOwner>(
              model, "simulated board", i2c::BusOwner::Options{bus_priority},
              [this](const std::string&) { hold_low(); }, *this->reports)) {
        // Pulled down from power-on until claim() drives it high.
        if (reset_pin >= 0) model.set_reset_line(false);
    }
    ~State() { owner.reset(); }  // its thread goes before what it drives

    std::array<std::atomic<int>, PIN_COUNT> modes{};
    std::array<std::atomic<int>, PIN_COUNT> levels{};
    std::array<std::atomic<bool>, PIN_COUNT> inputs_low{};
    std::array<std::atomic<uint64_t>, PIN_COUNT> reads{};
    std::array<std::atomic<int64_t>, PIN_COUNT> rises{};  // steady-clock nanoseconds
    std::array<std::atomic<int64_t>, PIN_COUNT> falls{};
    std::atomic<uint64_t> closed_mask{0};
    std::array<std::atomic<int64_t>, MATRIX_SIZE> switch_changes{};  // steady-clock ns
    // Bytes 0..6: the matrix pins (rows, columns, data); bit 63: wired.
    std::atomic<uint64_t> matrix_wiring{0};

    std::array<std::atomic<int>, PIN_COUNT> port_of{};  // port index + 1; 0: a pin of the Pi
    std::array<std::atomic<int>, MAX_PORTS> port_first_pin{};
    std::atomic<int> ports_used{0};
    std::array<std::atomic<int>, I2C_ADDRESSES> base_of_address{};  // pin base + 1; 0: none
    std::array<uint16_t, MAX_PORTS / 2> expander_outputs{};         // guarded by bookkeeping_mutex
    std::array<uint16_t, MAX_PORTS / 2> expander_inputs{};          // likewise
    // The switch each output pin is wired to, + 1; 0: none.
    std::array<std::atomic<int>, PIN_COUNT> wires{};
    // The harness's settle model: settle time since the select lines last changed, in ns.
    std::atomic<int64_t> settle_lag{0};
    std::atomic<int64_t> settled{0};
    std::atomic<int> lagging_address{0};
    // Once a coil could not be switched off, or the machine is stopping: every load stays off.
    std::atomic<bool> held_low{false};
    // The pin wired to every expander's RESET; -1: none (tied high).
    const int reset_pin;

    // The costs, in nanoseconds.
    std::atomic<int64_t> gpio_read{0};
    std::atomic<int64_t> gpio_write{0};

    std::atomic<bool> log_enabled{logging_from_environment()};

    mutable std::mutex bookkeeping_mutex;  // guards the members below
    std::vector<Expander> expanders;
    std::map<int, WriteObserver> observers;
    int next_observer = 0;
    std::atomic<int> observer_count{0};

    const std::shared_ptr<utility::Log> reports;  // the bus owner's lines
    // Last: the owner's thread drives the pins above through the model.
    i2c::ExpanderModel model;
    std::unique_ptr<i2c::BusOwner> owner;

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

    void set_switch(int address, bool closed) {
        const uint64_t bit = uint64_t{1} << address;
        switch_changes[address] = now_nanoseconds();
        if (closed) {
            closed_mask.fetch_or(bit);
        } else {
            closed_mask.fetch_and(~bit);
        }
    }

    // Keeps the time of each edge of any pin but the matrix lines.
    void set_level(int pin, int level) {
        const bool matrix = is_matrix_line(pin);
        const bool lagging = matrix && settle_lag.load(std::memory_order_relaxed) > 0;
        const int before = lagging ? addressed(matrix_wiring.load(std::memory_order_relaxed)) : 0;
        const int previous = levels[pin].exchange(level, std::memory_order_relaxed);
        if (previous == level) return;
        if (pin == reset_pin && port(pin) < 0) model.set_reset_line(level == 1);
        if (lagging) {  // the first change since the lines settled: what the data line still shows
            if (settled >= settle_lag) lagging_address = before;
            settled = 0;
        }
        if (matrix) return;
        (level == 1 ? rises : falls)[pin] = now_nanoseconds();
        if (const int wired = wires[pin].load(std::memory_order_relaxed) - 1; wired >= 0) {
            set_switch(wired, level == 1);
        }
    }

    int addressed(uint64_t wiring) const {
        int address = 0;
        for (int bit = 0; bit < 3; ++bit) {
            address |= (levels[wiring_byte(wiring, bit)].load(std::memory_order_relaxed) ? 1 : 0)
                       << (bit + 3);
            address |=
                (levels[wiring_byte(wiring, bit + 3)].load(std::memory_order_relaxed) ? 1 : 0)
                << bit;
        }
        return address;
    }

    int read_matrix(uint64_t wiring) const {
        const int address = settled < settle_lag.load(std::memory_order_relaxed)
                                ? lagging_address.load(std::memory_order_relaxed)
                                : addressed(wiring);
        return (closed_mask.load(std::memory_order_relaxed) >> address) & 1 ? 0 : 1;
    }

    // The chip's pins as its registers drive them: called by the model as a transfer ends.
    void show(int address, uint16_t driven) {
        const int base = base_of_address[address].load() - 1;
        if (base < 0) return;
        for (int i = 0; i < 2 * PORT_PINS; ++i) {
            if (valid(base + i)) set_level(base + i, (driven >> i) & 1);
        }
    }

    // Also when a coil on the bus could not be switched off: the Pi's outputs go low too.
    void hold_low() {
        held_low = true;
        for (int pin = 0; pin < PIN_COUNT; ++pin) {
            // The expanders stay out of reset, so that their latches can still be written low.
            if (modes[pin] == OUTPUT_MODE && port(pin) < 0 && !is_matrix_line(pin) &&
                pin != reset_pin) {
                set_level(pin, 0);
            }
        }
    }

    int port_bit(int port, int pin) const { return 1 << (pin - port_first_pin[port]); }
    // The pin's number on its expander, 0..15.
    int expander_pin(int port, int pin) const {
        return pin - port_first_pin[port] + (port % 2) * PORT_PINS;
    }

    // The expander port index of a pin, -1 for a pin of the Pi (or none).
    int port(int pin) const {
        return valid(pin) ? port_of[pin].load(std::memory_order_relaxed) - 1 : -1;
    }

    // The expander's two ports; false when no more are modelled.
    bool register_ports(int pin_base) {
        if (ports_used + 2 > MAX_PORTS) return false;
        for (int first = pin_base; first < pin_base + 2 * PORT_PINS; first += PORT_PINS) {
            const int port = ports_used.fetch_add(1);
            port_first_pin[port] = first;
            for (int pin = first; pin < first + PORT_PINS && valid(pin); ++pin) {
                port_of[pin] = port + 1;
            }
        }
        return true;
    }

    void notify(int pin, int level) {
        if (observer_count.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard<std::mutex> lock(bookkeeping_mutex);
        for (const auto& entry : observers) entry.second(pin, level);
    }
};

SimulatedBoard::SimulatedBoard(int bus_priority, InterlockPins interlock,
                               std::shared_ptr<utility::Log> log)
    : state(std::make_unique<State>(bus_priority, interlock.expander_reset,
                                    utility::given_or_standard_error(std::move(log)))),
      interlock(interlock) {}

SimulatedBoard::~SimulatedBoard() = default;

void SimulatedBoard::claim(const PinPlan& plan) {
    state->log([] { return std::string("WiringPiSetup() called"); });
    for (int pin : {interlock.heartbeat, interlock.expander_reset}) {
        if (pin >= 0) set_mode(pin, PinMode::output);
    }
    if (interlock.expander_reset >= 0) write(interlock.expander_reset, 1, Load::select);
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
    if (expander.i2c_address < 0 || expander.i2c_address >= I2C_ADDRESSES ||
        state->model.has_chip(expander.i2c_address) || !state->register_ports(expander.pin_base)) {
        return;  // stays plain pins, as before the model
    }
    state->base_of_address[expander.i2c_address] = expander.pin_base + 1;
    state->model.add_chip(expander.i2c_address);
    state->owner->add(expander.i2c_address, 0, 0);
}

void SimulatedBoard::set_mode(int pin, PinMode mode) {
    const int number = mode == PinMode::output ? 1 : 0;
    state->log(
        [&] { return "Set pin " + std::to_string(pin) + " into mode " + std::to_string(number); });
    if (!valid(pin)) return;
    state->modes[pin] = mode == PinMode::output ? OUTPUT_MODE : INPUT_MODE;
    const int port = state->port(pin);
    if (port < 0) return;
    // The chip's direction register, as wiringPi's pinMode writes it.
    std::lock_guard<std::mutex> lock(state->bookkeeping_mutex);
    uint16_t& outputs = state->expander_outputs[port / 2];
    uint16_t& inputs = state->expander_inputs[port / 2];
    const auto bit = static_cast<uint16_t>(1u << state->expander_pin(port, pin));
    const bool output = mode == PinMode::output;
    const auto wanted_outputs = static_cast<uint16_t>(output ? outputs | bit : outputs & ~bit);
    const auto wanted_inputs = static_cast<uint16_t>(output ? inputs & ~bit : inputs | bit);
    if (wanted_outputs == outputs && wanted_inputs == inputs) return;
    outputs = wanted_outputs;
    inputs = wanted_inputs;
    state->owner->set_directions(port / 2, outputs, inputs);
}

int SimulatedBoard::read(int pin) {
    state->log([&] { return "Reading pin " + std::to_string(pin); });
    if (valid(pin)) state->reads[pin].fetch_add(1, std::memory_order_relaxed);
    if (const int port = state->port(pin); port >= 0) {
        try {
            state->owner->read(port / 2, state->expander_pin(port, pin));
        } catch (const std::runtime_error&) {
            return 1;  // inputs are active low: an unreadable switch reads open
        }
    } else {
        spin(state->gpio_read.load(std::memory_order_relaxed));
    }
    return level(pin);
}

void SimulatedBoard::drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) {
    // After a coil could not be switched off, only the matrix's select lines change.
    const bool off = load != Load::select && state->held_low.load(std::memory_order_relaxed);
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
                state->set_level(pin, levels[i].level == 0 || off ? 0 : 1);
        }
    }
    uint64_t ports_written = 0;  // the ports of this call already written, by index
    std::array<i2c::BusOwner::Change, MAX_PORTS> changes;
    size_t stated = 0;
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
            bits = levels[j].level == 0 || off ? (bits & ~bit) : (bits | bit);
        }
        // Expander n's ports are 2n and 2n + 1.
        changes[stated++] = {port / 2, port % 2, static_cast<uint8_t>(mask),
                             static_cast<uint8_t>(bits)};
    }
    // Every port stated at once, before waiting for any: a chip's two ports go in one write.
    if (stated > 0) state->owner->post_all(changes.data(), stated, load);
    for (uint64_t left = acknowledged ? ports_written : 0; left != 0; left &= left - 1) {
        const int port = __builtin_ctzll(left);
        state->owner->wait(port / 2, port % 2);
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
        if (state->modes[pin] == OUTPUT_MODE && !is_on_bus(pin) && pin != state->reset_pin)
            state->set_level(pin, 0);
    }
    // Last, whether or not every chip took it: a chip held in reset takes no more writes.
    struct ResetLast {
        State& state;
        ~ResetLast() {
            if (state.reset_pin >= 0) state.set_level(state.reset_pin, 0);
        }
    } reset_last{*state};
    state->owner->make_safe();  // throws naming a chip that did not take it
    for (int pin = 0; pin < PIN_COUNT; ++pin) {
        if (is_on_bus(pin)) state->modes[pin] = INPUT_MODE;
    }
}

bool SimulatedBoard::is_on_bus(int pin) const { return state->port(pin) >= 0; }

void SimulatedBoard::set_costs(const BoardCosts& costs) {
    state->gpio_read = costs.gpio_read.count();
    state->gpio_write = costs.gpio_write.count();
    state->model.set_costs(costs.register_write() + costs.transfer_overhead,
                           costs.register_read() + costs.transfer_overhead, costs.extra_byte());
}

uint64_t SimulatedBoard::bus_writes() const { return state->model.write_transfers(); }

void SimulatedBoard::hold_low() { state->hold_low(); }

bool SimulatedBoard::holds_low() const { return state->held_low; }

std::vector<BusStatistics> SimulatedBoard::bus_statistics() {
    if (state->ports_used == 0) return {};
    return {state->owner->statistics()};
}

void SimulatedBoard::fail_expander(int address, std::chrono::milliseconds duration) {
    if (!state->model.has_chip(address)) throw std::out_of_range(no_expander(address));
    state->model.fail(address, duration);
}

void SimulatedBoard::hang_expander(int address, std::chrono::milliseconds duration) {
    if (!state->model.has_chip(address)) throw std::out_of_range(no_expander(address));
    state->model.hang(address, duration);
}

void SimulatedBoard::reset_expander(int address) {
    if (!state->model.has_chip(address)) throw std::out_of_range(no_expander(address));
    state->model.reset(address);
}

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

void SimulatedBoard::set_settle_lag(std::chrono::nanoseconds lag) {
    state->settle_lag = lag.count();
}

void SimulatedBoard::settle(std::chrono::nanoseconds time) {
    Board::settle(time);
    state->settled += time.count();
}

void SimulatedBoard::set_input_level(int pin, int level) {
    if (valid(pin)) state->inputs_low[pin] = level == 0;
}

void SimulatedBoard::set_switch(int address, bool closed) {
    check_switch(address);
    state->set_switch(address, closed);
}

void SimulatedBoard::wire(int pin, int address) {
    if (!valid(pin)) throw std::out_of_range("pin " + std::to_string(pin) + " is outside 0-255");
    if (address >= 0) check_switch(address);
    state->wires[pin] = address + 1;
    if (address >= 0) state->set_switch(address, state->levels[pin] == 1);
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

std::chrono::steady_clock::time_point SimulatedBoard::last_fall(int pin) const {
    if (!valid(pin)) return {};
    return time_point(state->falls[pin]);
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

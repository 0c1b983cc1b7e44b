#pragma once
// The board off the Pi: every pin in memory, a switch matrix the simulation closes, expanders
// modelled as the chip behaves.
//
// Every call prints one whole line to standard output (unless silenced, see set_logging).
// The board keeps each pin's mode and level: a write sets the level, a read of an output pin
// returns its last level, a read of an input pin returns the level the simulation gives it
// (high, i.e. inactive, unless set otherwise). Once a switch matrix is wired, the data line
// reads low exactly while the select lines address a closed switch.
//
// A pin of a registered MCP23017 is written as the chip is driven: the cached copy of the pin's
// 8-pin port is read, the bit changed, and the whole port written back over the bus (which
// takes the expander write time). Two threads writing pins of one port at once can therefore
// undo each other's write, as on the real machine.
//
// All functions are thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gpio/Board.h"

namespace tiltor_driver::gpio {

class SimulatedBoard : public Board {
public:
    static constexpr int PIN_COUNT = 256;
    static constexpr int MATRIX_SIZE = 64;

    /// Logging as the environment says: on, unless TILTOR_GPIO_LOG is "0".
    SimulatedBoard();
    ~SimulatedBoard() override;
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    /// Prints the set-up line; wires the plan's switch matrix: from now on its data line reads
    /// the switch addressed by the select lines. The simulated board reaches every pin.
    void claim(const PinPlan& plan) override;
    void add_expander(const Expander& expander) override;
    void set_mode(int pin, PinMode mode) override;
    int read(int pin) override;
    void write(int pin, int level) override;

    /// How long one expander write holds the bus in the model; default 0 (a real I2C write
    /// takes some 100 microseconds). A longer time widens the window in which writers collide.
    void set_expander_write_time(std::chrono::microseconds time);
    /// Whether each call prints its line.
    void set_logging(bool enabled);

    struct PinState {
        PinMode mode;
        int level;
    };
    /// Every pin that has been given a mode, by pin number.
    std::map<int, PinState> pins() const;
    /// The pin's current level as a read would report it, without printing or counting.
    int level(int pin) const;
    /// The level an input pin reads (outside the switch matrix). Default 1 (inactive).
    void set_input_level(int pin, int level);

    /// Closes or opens the switch at a matrix address (0..63; others: std::out_of_range).
    void set_switch(int address, bool closed);
    /// The closed switches' addresses, ascending.
    std::vector<int> closed_switches() const;
    /// When the switch was last closed or opened (the epoch: never). For latency figures
    /// across processes: the steady clock is the system's monotonic clock.
    std::chrono::steady_clock::time_point last_switch_change(int address) const;
    /// When the pin last went from low to high (the epoch: never). Not kept for the matrix
    /// lines, which the scanner toggles all the time.
    std::chrono::steady_clock::time_point last_rise(int pin) const;
    /// How often the pin has been read.
    uint64_t read_count(int pin) const;
    /// The expanders registered, in order.
    std::vector<Expander> expanders() const;

    /// Called with every write (pin, level), from the writing thread, until removed.
    using WriteObserver = std::function<void(int pin, int level)>;
    int add_write_observer(WriteObserver observer);
    void remove_write_observer(int id);

private:
    struct State;
    const std::unique_ptr<State> state;
};

}  // namespace tiltor_driver::gpio

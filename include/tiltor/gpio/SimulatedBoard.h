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
// The pins of a registered MCP23017 hang on a model of the chip and its bus (all expanders on
// one bus, as on the Pi's I2C bus 1), driven by the same bus owner as the Pi's expanders: the
// pins change when the owner's transfer ends, and the model fails the way the device does when
// told to (fail_expander, reset_expander).
//
// Under a cost model (set_costs) every call takes the time the Pi's would: a GPIO call keeps
// its thread busy, a register transfer blocks its thread for the bus time and waits for the
// bus first. By default every call is free.
//
// All functions are thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "tiltor/gpio/Board.h"
#include "tiltor/gpio/BoardCosts.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::gpio {

class SimulatedBoard : public Board {
public:
    static constexpr int PIN_COUNT = 256;
    static constexpr int MATRIX_SIZE = 64;

    /// Logging as the environment says: TILTOR_GPIO_LOG "0" off, any other value on; unset or
    /// empty, on unless the output goes to the journal (JOURNAL_STREAM set). The bus owner's
    /// thread runs at SCHED_FIFO `bus_priority` when that is above 0 and granted. The
    /// interlock's pins become outputs at claim (the expanders' RESET high). The bus owner's
    /// lines go to `log` (none: standard error, as journal lines); the pin lines do not.
    explicit SimulatedBoard(int bus_priority = 0, InterlockPins interlock = {},
                            std::shared_ptr<utility::Log> log = nullptr);
    ~SimulatedBoard() override;
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    /// Prints the set-up line; wires the plan's switch matrix: from now on its data line reads
    /// the switch addressed by the select lines. The simulated board reaches every pin.
    void claim(const PinPlan& plan) override;
    void add_expander(const Expander& expander) override;
    void set_mode(int pin, PinMode mode) override;
    int read(int pin) override;
    /// The pins of registered expanders.
    bool is_on_bus(int pin) const override;
    std::vector<std::string> describe() override;
    /// Every output pin low, the expanders' latches low and their pins inputs.
    void release() override;

    /// What each call costs from now on; default: nothing.
    void set_costs(const BoardCosts& costs);
    /// Write transfers so far, of every expander (the bus owner's check reads are left out).
    uint64_t bus_writes() const;
    std::vector<BusStatistics> bus_statistics() override;
    void hold_low() override;
    bool holds_low() const override;
    /// Every transfer to the expander at that I2C address fails for `duration`; the chip at
    /// that address returns to its power-on state. std::out_of_range: no expander there.
    void fail_expander(int address, std::chrono::milliseconds duration);
    void reset_expander(int address);
    /// Every transfer to the expander for `duration` hangs until the adapter's timeout (20 ms),
    /// then fails. std::out_of_range: no expander there.
    void hang_expander(int address, std::chrono::milliseconds duration);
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
    /// A harness whose data line follows the select lines only once they have settled for
    /// `lag` (long wires, the original boards' filter capacitors): until then a read gives the
    /// switch addressed before. Counted in settle time (settle()), not in time passed, so that
    /// it does not depend on how the reading thread is scheduled. Default 0.
    void set_settle_lag(std::chrono::nanoseconds lag);
    void settle(std::chrono::nanoseconds time) override;
    /// The level an input pin reads (outside the switch matrix). Default 1 (inactive).
    void set_input_level(int pin, int level);

    /// Closes or opens the switch at a matrix address (0..63; others: std::out_of_range).
    void set_switch(int address, bool closed);
    /// From now on the switch at `address` is closed while the output pin is high (a coil
    /// wired to a switch, as MPF's hardware benchmark wants); -1: the pin is wired to nothing.
    /// std::out_of_range for a pin or an address outside the board.
    void wire(int pin, int address);
    /// The closed switches' addresses, ascending.
    std::vector<int> closed_switches() const;
    /// When the switch was last closed or opened (the epoch: never). For latency figures
    /// across processes: the steady clock is the system's monotonic clock.
    std::chrono::steady_clock::time_point last_switch_change(int address) const;
    /// When the pin last went from low to high (the epoch: never). Not kept for the matrix
    /// lines, which the scanner toggles all the time.
    std::chrono::steady_clock::time_point last_rise(int pin) const;
    /// When the pin last went from high to low (the epoch: never); not for the matrix lines.
    std::chrono::steady_clock::time_point last_fall(int pin) const;
    /// How often the pin has been read.
    uint64_t read_count(int pin) const;
    /// The expanders registered, in order.
    std::vector<Expander> expanders() const;

    /// Called with every write (pin, level), from the writing thread, until removed.
    using WriteObserver = std::function<void(int pin, int level)>;
    int add_write_observer(WriteObserver observer);
    void remove_write_observer(int id);

protected:
    /// The Pi's pins in one GPIO call, each expander port stated to the bus owner at once.
    void drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) override;

private:
    struct State;
    const std::unique_ptr<State> state;
    const InterlockPins interlock;
};

}  // namespace tiltor_driver::gpio

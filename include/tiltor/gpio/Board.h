#pragma once
// The board the machine's pins hang on: the Raspberry Pi's own pins and MCP23017 expanders,
// numbered as in the configuration documents (the wiringPi numbering of the header; expander
// pins pin_base .. pin_base + 15).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tiltor_driver::gpio {

enum class PinMode { input, output };

struct PinLevel {
    int pin;
    int level;
};

/// What an output write drives. An I2C bus carries the most urgent first: a coil going off,
/// coils going on, flipper relays, lamps and sounds, display digits last. The matrix's select
/// lines drive no load.
enum class Load { select, coil, relay, lamp, sound, display };

/// What one I2C bus has done since the board started.
struct BusStatistics {
    std::string name;                 // "/dev/i2c-1"
    uint64_t transfers = 0;           // latch writes and check reads, acknowledged or not
    double transfers_per_second = 0;  // over the last whole second
    uint64_t retries = 0;             // writes made again after one failed
    uint64_t failures = 0;            // transfers the chip did not acknowledge
    uint64_t resets_found = 0;        // expanders found in their power-on state and set up again
    double busy_share = 0;            // of the last whole second
    std::chrono::microseconds longest_coil_wait{0};  // from a coil's write asked to acknowledged
    std::string fault;   // why every output of the bus was switched off; empty: none
    uint64_t turns = 0;  // the owner's rounds: at least one every 5 ms while it lives
};

struct Expander {
    int pin_base;
    int i2c_address;
};

/// The seven lines of the switch matrix: bits 0..2 of the row, bits 0..2 of the column, data.
struct SwitchMatrix {
    uint8_t row[3];
    uint8_t col[3];
    uint8_t data;
};

/// Every pin and expander a machine uses, known before anything is driven.
struct PinPlan {
    std::vector<Expander> expanders;
    std::vector<int> inputs;
    std::vector<int> outputs;
    /// Its select lines are among the outputs, its data line among the inputs.
    std::optional<SwitchMatrix> matrix;
};

/// The board's own outputs beside the documents', both pins of the Pi's header (the documents'
/// numbering); -1: none.
struct InterlockPins {
    /// Toggled while the machine is healthy (safety::Heartbeat), low otherwise.
    int heartbeat = -1;
    /// Wired to every expander's RESET (pulled down at boot): low holds them in reset, every
    /// pin an input. Driven high just before the expanders are set up, low again when a coil on
    /// the bus could not be switched off and when the board lets its outputs go.
    int expander_reset = -1;
};

/// A pin of the plan that the board cannot reach.
class PinError : public std::runtime_error {
public:
    PinError(int pin, const std::string& message) : std::runtime_error(message), pin(pin) {}
    const int pin;
};

/// Reads and writes are thread-safe. On an I2C bus one owner makes every transfer: a write
/// states the port's wanted latch, the owner writes it in the order of its load (a port changed
/// several times before its turn once, a latch that would not change not at all) and retries
/// until the chip acknowledges it.
class Board {
public:
    virtual ~Board() = default;

    /// Takes every line and expander of the plan, outputs low, before any is driven. Throws
    /// PinError for a pin the board has no line for, std::runtime_error naming the device and
    /// the fix when a device cannot be opened or a line is held elsewhere.
    virtual void claim(const PinPlan& plan) = 0;
    /// Makes the expander's sixteen pins pin_base .. pin_base + 15.
    virtual void add_expander(const Expander& expander) = 0;
    virtual void set_mode(int pin, PinMode mode) = 0;
    /// The pin's level: 1 high, 0 low.
    virtual int read(int pin) = 0;
    /// Returns once the pin carries the level: a pin on a bus once its chip acknowledged it (or,
    /// should it not, after a bound while the owner keeps retrying).
    void write(int pin, int level, Load load = Load::lamp) {
        const PinLevel one{pin, level};
        drive(&one, 1, load, true);
    }
    /// Several pins in one call where the board can: the Pi's lines of one request in one call
    /// (the matrix's select lines), the pins of one expander port in one register write. Returns
    /// as write() does.
    void write_all(const PinLevel* levels, size_t count, Load load = Load::lamp) {
        drive(levels, count, load, true);
    }
    /// As write_all, but a pin on a bus is only stated: its owner writes it (and retries until
    /// acknowledged) while this returns at once, taking no lock a transfer holds. For the
    /// scanning thread and the pulse timer. The Pi's lines are written before it returns.
    void post_all(const PinLevel* levels, size_t count, Load load) {
        drive(levels, count, load, false);
    }
    /// Every I2C bus of the board; none for a board without expanders.
    virtual std::vector<BusStatistics> bus_statistics() { return {}; }
    /// What the board has found and taken, one line per thing, as gpioinfo and i2cdetect would
    /// say it (the chip, each line with its direction and consumer, each expander with its
    /// registers read back). For a person bringing a machine up; reads, never writes.
    virtual std::vector<std::string> describe() { return {}; }
    /// Every output of the plan low and every expander pin an input, now: the machine's safe
    /// state. Throws std::runtime_error naming what could not be reached (the rest is done).
    virtual void release() {}
    /// From now on every write drives low but the matrix's select lines', and the Pi's outputs
    /// go low now (an expander's latches go low with the next write of them): a machine being
    /// stopped, which no command may switch on again. For good.
    virtual void hold_low() {}
    /// Whether hold_low() has been called (by anyone). Thread-safe.
    virtual bool holds_low() const { return false; }
    /// Waits `time` for the switch matrix's data line to follow a change of its select lines.
    /// A spin: a thread sleep this short costs Linux tens of microseconds of timer slack, and
    /// the scanning thread owns its core anyway.
    virtual void settle(std::chrono::nanoseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    /// Whether the pin hangs on an I2C bus: its reads and writes block the calling thread for a
    /// bus transfer (a fraction of a millisecond on a Pi), and for any transfer before it.
    virtual bool is_on_bus(int pin) const {
        (void)pin;
        return false;
    }

protected:
    /// The writes above: `acknowledged` says whether to wait for a bus's acknowledgement.
    virtual void drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) = 0;
};

}  // namespace tiltor_driver::gpio

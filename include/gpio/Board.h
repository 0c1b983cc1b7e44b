#pragma once
// The board the machine's pins hang on: the Raspberry Pi's own pins and MCP23017 expanders,
// numbered as in the configuration documents (the wiringPi numbering of the header; expander
// pins pin_base .. pin_base + 15).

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

/// A pin of the plan that the board cannot reach.
class PinError : public std::runtime_error {
public:
    PinError(int pin, const std::string& message) : std::runtime_error(message), pin(pin) {}
    const int pin;
};

/// Reads and writes are thread-safe. A board serialises the writes of one expander port itself
/// (a write rewrites the whole port from a cached latch), one transfer at a time per bus, and
/// does not write a latch that would not change.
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
    virtual void write(int pin, int level) = 0;
    /// Several pins in one call where the board can: the Pi's lines of one request in one call
    /// (the matrix's select lines), the pins of one expander port in one register write.
    virtual void write_all(const PinLevel* levels, size_t count) {
        for (size_t i = 0; i < count; ++i) write(levels[i].pin, levels[i].level);
    }
    /// What the board has found and taken, one line per thing, as gpioinfo and i2cdetect would
    /// say it (the chip, each line with its direction and consumer, each expander with its
    /// registers read back). For a person bringing a machine up; reads, never writes.
    virtual std::vector<std::string> describe() { return {}; }
    /// Every output of the plan low and every expander pin an input, now: the machine's safe
    /// state. Throws std::runtime_error naming what could not be reached (the rest is done).
    virtual void release() {}
    /// Whether the pin hangs on an I2C bus: its reads and writes block the calling thread for a
    /// bus transfer (a fraction of a millisecond on a Pi), and for any transfer before it.
    virtual bool is_on_bus(int pin) const {
        (void)pin;
        return false;
    }
};

}  // namespace tiltor_driver::gpio

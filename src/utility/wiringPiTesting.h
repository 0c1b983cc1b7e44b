#pragma once
// The logging GPIO back end: the five wiringPi calls with the library's signatures, backed by
// an in-memory simulated board instead of hardware.
//
// Every call prints one whole line to standard output (unless silenced, see set_logging).
// The board keeps each pin's mode and level: digitalWrite sets the level, digitalRead of an
// output pin returns its last level, digitalRead of an input pin returns the level the
// simulation gives it (high, i.e. inactive, unless set otherwise). Once a switch matrix is
// wired, the data line reads low exactly while the select lines address a closed switch.
//
// A pin of a registered MCP23017 is written the way wiringPi drives the chip: the expander's
// cached copy of the pin's 8-pin port is read, the bit changed, and the whole port written back
// over the bus (which takes the expander write time). Two threads writing pins of one port at
// once can therefore undo each other's write, as on the real machine.
//
// All functions are thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

int wiringPiSetup();
void pinMode(int pin, int mode);
int digitalRead(int pin);
void digitalWrite(int pin, int value);
int mcp23017Setup(int pinBase, int i2cAddress);

namespace tiltor_driver::utility::simulation {

constexpr int PIN_COUNT = 256;
constexpr int MATRIX_SIZE = 64;

/// How long one expander write holds the bus in the model; default 0 (a real I2C write takes
/// some 100 microseconds). A longer time widens the window in which two writers collide.
void set_expander_write_time(std::chrono::microseconds time);

/// Whether each call prints its line. Default: on, unless the environment variable
/// TILTOR_GPIO_LOG is "0" when the board is first used.
void set_logging(bool enabled);
bool logging();

enum class Mode { input = 0, output = 1 };

struct PinState {
    Mode mode;
    int level;
};

/// Every pin that has been given a mode, by pin number.
std::map<int, PinState> pins();
/// The pin's current level as digitalRead would report it, without printing.
int level(int pin);
/// The level an input pin reads (outside the switch matrix). Default 1 (inactive).
void set_input_level(int pin, int level);

/// The seven lines of the switch matrix: bits 0..2 of the row, bits 0..2 of the column, data.
struct SwitchMatrixPins {
    uint8_t row[3];
    uint8_t col[3];
    uint8_t data;
};
/// From now on the data line reads the switch addressed by the select lines.
void wire_switch_matrix(const SwitchMatrixPins& pins);
/// Closes or opens the switch at a matrix address (0..63; larger values are rejected with
/// std::out_of_range).
void set_switch(int address, bool closed);
/// The closed switches' addresses, ascending.
std::vector<int> closed_switches();
/// When the switch was last closed or opened (the epoch: never). For latency figures across
/// processes: the steady clock is the system's monotonic clock.
std::chrono::steady_clock::time_point last_switch_change(int address);
/// When the pin last went from low to high (the epoch: never). Not kept for the matrix lines,
/// which the scanner toggles all the time.
std::chrono::steady_clock::time_point last_rise(int pin);

/// Counts of the calls made so far (for tests and benchmarks).
int setup_calls();
/// How often the pin has been read (digitalRead) since the process started.
uint64_t read_count(int pin);
struct ExpanderSetup {
    int pin_base;
    int i2c_address;
};
std::vector<ExpanderSetup> expander_setups();

/// Back to a fresh board: no modes, all levels low, no switch closed, no matrix, no expanders,
/// no expander write time.
/// The count of set-up calls is kept: the library is set up once per process.
void reset();

struct PinWrite {
    uint64_t sequence;
    int pin;
    int value;
    std::chrono::steady_clock::time_point time;
};

/// Records every digitalWrite from its construction to its destruction. Recording costs
/// nothing while no recorder exists.
class WriteRecorder {
public:
    WriteRecorder();
    ~WriteRecorder();
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;
    /// The writes recorded so far, in the order they happened.
    std::vector<PinWrite> writes() const;

private:
    uint64_t first_sequence;
};

/// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace tiltor_driver::utility::simulation

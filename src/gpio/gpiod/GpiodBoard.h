#pragma once
// The Raspberry Pi's own pins through the kernel's GPIO character device, and MCP23017
// expanders through its I2C device, every transfer made by the bus's owner. Every line and
// expander of the plan is found and checked, then requested, and only then is anything driven;
// expanders whose RESET the board holds are asked once it has taken its lines and released it.
// Writes of one line are serialised here; reads and writes are thread-safe.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "gpio/gpiod/LineChip.h"
#include "gpio/gpiod/MappedGpio.h"
#include "gpio/i2c/BusOwner.h"
#include "gpio/i2c/I2cBus.h"
#include "gpio/i2c/OutageReport.h"
#include "tiltor/gpio/Board.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::gpio::gpiod {

class GpiodBoard : public Board {
public:
    using ChipOpener = std::function<std::unique_ptr<LineChip>()>;
    using BusOpener = std::function<std::unique_ptr<i2c::I2cBus>()>;
    /// The SoC's registers for the matrix's lines (only `writable` may be written); null, and
    /// why in `why`, where there are none to use.
    using FastPathOpener =
        std::function<std::unique_ptr<MappedGpio>(uint32_t writable, std::string& why)>;

    /// Opens nothing yet: the chip and the bus are opened by claim(). The bus's owner runs at
    /// SCHED_FIFO `bus_priority` when that is above 0 and granted. The interlock's pins are
    /// taken with the plan's.
    /// With `open_fast_path`, the matrix's select writes and data reads go through the SoC's
    /// registers once they are shown to follow the lines (else through the chip, as without).
    /// Its lines and its bus owner's go to `log` (none: standard error, as journal lines).
    GpiodBoard(ChipOpener open_chip, BusOpener open_bus, int bus_priority = 0,
               InterlockPins interlock = {}, FastPathOpener open_fast_path = nullptr,
               std::shared_ptr<utility::Log> log = nullptr);
    /// Every output low and every expander pin an input, then the lines are released.
    ~GpiodBoard() override;
    GpiodBoard(const GpiodBoard&) = delete;
    GpiodBoard& operator=(const GpiodBoard&) = delete;

    /// Once per board: a second claim throws std::logic_error.
    void claim(const PinPlan& plan) override;
    /// The expander must be one of the plan's (std::logic_error otherwise); it is set up already.
    void add_expander(const Expander& expander) override;
    /// The pin must have been claimed in that mode (std::logic_error otherwise).
    void set_mode(int pin, PinMode mode) override;
    int read(int pin) override;
    bool is_on_bus(int pin) const override;
    std::vector<std::string> describe() override;
    void release() override;
    std::vector<BusStatistics> bus_statistics() override;
    void hold_low() override;
    bool holds_low() const override { return held_low; }

protected:
    /// The lines of one request in one call to the kernel (the matrix's select lines), the pins
    /// of one expander port stated to the bus's owner at once.
    void drive(const PinLevel* levels, size_t count, Load load, bool acknowledged) override;

private:
    static constexpr int PIN_COUNT = 256;

    // Output lines requested together; the levels are what the lines carry now.
    struct Request {
        utility::PriorityMutex mutex;
        std::vector<int> levels;
    };
    struct Route {
        enum Kind { NONE, LINE, EXPANDER } kind = NONE;
        PinMode mode = PinMode::input;
        int line = 0;      // LINE
        int request = -1;  // LINE, output: its request and place in it
        int index = 0;
        int expander = 0;  // EXPANDER: which, and its pin 0..15
        int expander_pin = 0;
    };

    void route_pins(const PinPlan& plan);
    void route_expander_pin(int pin, PinMode mode, size_t expander, int offset);
    void route_line(int pin, PinMode mode);
    void check_lines() const;
    void request_lines(const PinPlan& plan);
    // Throws naming the first expander of the plan that does not answer.
    void probe_expanders();
    void start_expanders();
    const Route& route(int pin) const;
    void make_safe();
    void set_request(int index, const std::vector<int>& levels);
    PinPlan with_interlock(const PinPlan& plan) const;
    int expander_reset_request() const;  // -1: no such pin
    // The SoC's registers for the matrix, where they can be used and follow the lines.
    void take_fast_path(const PinPlan& plan);
    bool drive_fast(const PinLevel* levels, size_t count);
    // The expanders in or out of reset, where their RESET is wired to the interlock's pin.
    void hold_expanders_in_reset(bool held);

    const ChipOpener open_chip;
    const BusOpener open_bus;
    const int bus_priority;
    const InterlockPins interlock;
    const FastPathOpener open_fast_path;
    const std::shared_ptr<utility::Log> log;
    std::unique_ptr<LineChip> chip;
    std::unique_ptr<i2c::I2cBus> bus;
    std::array<Route, PIN_COUNT> routes;
    std::vector<std::unique_ptr<Request>> requests;
    int select_request = -1;  // the matrix's select lines, which drive no load
    std::vector<Expander> expander_plan;
    std::vector<uint16_t> expander_outputs;
    std::vector<uint16_t> expander_inputs;  // pulled up
    // A loose wire must not end the machine: failed calls are said once and counted.
    i2c::OutageReport line_outage{"gpiod board", "the GPIO chip", "line calls", *log};
    bool claimed = false;
    // Once a coil could not be switched off, or the machine is stopping: every load stays off.
    std::atomic<bool> held_low{false};
    std::atomic<bool> expanders_in_reset{false};  // RESET driven low by this board
    // The matrix through the SoC's registers; null: through the chip (scan_path says why).
    std::unique_ptr<MappedGpio> fast;
    int fast_data_pin = -1;
    int fast_data_line = 0;
    std::string scan_path = "the GPIO character device";
    // Last: its thread drives the bus above.
    std::unique_ptr<i2c::BusOwner> owner;
};

/// The board of the "gpiod" setting: the chip named (name, path, number or label; empty: the
/// Pi's pin controller, found by its label) and /dev/i2c-<i2c_bus>.
/// With `fast_path`, the SoC's registers as the device tree names the SoC (see MappedGpio).
/// Its lines, the bus owner's and the I2C device's go to `log` (none: standard error).
std::shared_ptr<Board> make_gpiod_board(const std::string& chip, int i2c_bus, int bus_priority,
                                        InterlockPins interlock = {}, bool fast_path = false,
                                        std::shared_ptr<utility::Log> log = nullptr);

}  // namespace tiltor_driver::gpio::gpiod

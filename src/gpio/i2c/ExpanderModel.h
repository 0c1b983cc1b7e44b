#pragma once
// MCP23017s on a bus, as the simulated board's expanders: each chip's bank-0 registers, the
// time a transfer takes (the calling thread sleeps for it, one transfer at a time), and the
// faults a real bus has: a chip that does not acknowledge for a while (coil noise, a loose
// wire), a chip that returns to its power-on state (a brown-out, a glitch on RESET), chips
// held in reset by their RESET line (they answer nothing) and a data line stuck low (every
// acknowledgement looks given, every bit reads low). Inputs read as IPOL inverts them. Every
// transfer's thread is recorded. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "gpio/i2c/I2cBus.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::gpio::i2c {

class ExpanderModel : public I2cBus {
public:
    /// Called, under the model's lock, whenever a chip's directions or latches change: bit i of
    /// `driven` is pin i's level where the pin is an output (0 where it is an input).
    using PinsChanged = std::function<void(int address, uint16_t driven, uint16_t outputs)>;

    explicit ExpanderModel(PinsChanged changed);

    /// A chip at `address`, in its power-on state.
    void add_chip(int address);
    /// What a register write and a register read take from now on (the bus time and the
    /// system's own time for a transfer), and one more byte in the same transfer.
    void set_costs(std::chrono::nanoseconds write, std::chrono::nanoseconds read,
                   std::chrono::nanoseconds extra_byte);
    /// Every transfer to the chip fails for `duration` from now.
    void fail(int address, std::chrono::milliseconds duration);
    /// Every transfer to the chip for `duration` from now hangs (a chip holding the bus) until
    /// the adapter's timeout, 20 ms (as tiltor sets /dev/i2c-N's), then fails.
    void hang(int address, std::chrono::milliseconds duration);
    /// The chip returns to its power-on state: every pin an input, latches 0, IOCON 0.
    void reset(int address);
    /// From now on (`stuck`) or no longer, the bus's data line is held low: every write looks
    /// acknowledged and reaches no chip, every read gives 0.
    void hold_data_low(bool stuck);
    /// Every chip's RESET, one line as on the board (high from construction: tied high): while
    /// it is low every chip is in its power-on state and acknowledges no transfer.
    void set_reset_line(bool high);
    /// Whether a chip is at the address.
    bool has_chip(int address) const;

    /// The write transfers so far.
    uint64_t write_transfers() const;
    /// Every thread that made a transfer so far.
    std::set<std::thread::id> transfer_threads() const;

    std::string name() const override { return "simulated I2C bus"; }
    void check_free(int) override {}
    void write_register(int address, uint8_t reg, uint8_t value) override;
    uint8_t read_register(int address, uint8_t reg) override;
    /// Where the chip's IOCON.SEQOP is set the pointer stays: both bytes land in `reg`.
    void write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) override;

private:
    static constexpr int REGISTERS = 0x16;
    struct Chip {
        uint8_t registers[REGISTERS] = {};
        std::chrono::steady_clock::time_point failing_until;
        std::chrono::steady_clock::time_point hanging_until;
    };

    Chip& answering(int address);
    // Throws, after the adapter's timeout, where the chip hangs its transfers; the lock held.
    void time_out_if_hung(int address, std::unique_lock<std::mutex>& lock);
    // One write transfer of `count` bytes from `reg` on; the pins change as it ends.
    void write(int address, uint8_t reg, const uint8_t* values, int count);
    void store(int address, Chip& chip, uint8_t reg, uint8_t value);
    void power_on(Chip& chip);
    void publish(int address, const Chip& chip) const;
    void take_time(std::chrono::nanoseconds cost) const;

    const PinsChanged changed;
    // One transfer at a time, as on the wire; the owner is the only caller on a running board.
    mutable utility::PriorityMutex bus;
    mutable std::mutex state;  // guards everything below
    std::map<int, Chip> chips;
    std::chrono::nanoseconds write_cost{0};
    std::chrono::nanoseconds read_cost{0};
    std::chrono::nanoseconds byte_cost{0};
    uint64_t writes = 0;
    bool data_low = false;
    bool reset_high = true;
    std::set<std::thread::id> threads;
};

}  // namespace tiltor_driver::gpio::i2c

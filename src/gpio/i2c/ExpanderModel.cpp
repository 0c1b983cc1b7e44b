/*
 * Plays register transfers to expander chips in memory, with their duration and their faults. A
 * transfer holds `bus` from start to end, but `state` only while it looks at or changes the model,
 * so faults can be set while it sleeps. Both directions take the same path: a low data line is
 * handled first, then a hang, then a missing acknowledgement, and registers are touched only after
 * the sleep. Changes to directions or latches leave through publish().
 */
#include "gpio/i2c/ExpanderModel.h"

#include <sys/prctl.h>

#include <stdexcept>

#include "gpio/i2c/Mcp23017.h"

namespace tiltor_driver::gpio::i2c {
namespace {

// An I2C transfer puts its thread to sleep until the controller's interrupt, which comes without
// the timer slack an ordinary thread's sleep has.
void sleep_exactly(std::chrono::nanoseconds duration) {
    if (duration.count() == 0) return;
    // The deadline is fixed before the prctl calls, so their time counts as part of the sleep.
    const auto until = std::chrono::steady_clock::now() + duration;
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // The slack is 1 ns because 0 would select the thread's default slack instead.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    std::this_thread::sleep_until(until);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
}

}  // namespace

ExpanderModel::ExpanderModel(PinsChanged changed) : changed(std::move(changed)) {}

// Adding an address again resets its registers but keeps its fault times. Nothing is published
// here.
void ExpanderModel::add_chip(int address) {
    std::lock_guard<std::mutex> lock(state);
    power_on(chips[address]);
}

void ExpanderModel::power_on(Chip& chip) {
    for (auto& reg : chip.registers) reg = 0;
    chip.registers[Mcp23017::IODIRA] = chip.registers[Mcp23017::IODIRB] = 0xFF;
}

void ExpanderModel::set_costs(std::chrono::nanoseconds write, std::chrono::nanoseconds read,
                              std::chrono::nanoseconds extra_byte) {
    std::lock_guard<std::mutex> lock(state);
    write_cost = write;
    read_cost = read;
    byte_cost = extra_byte;
}

// A later call replaces the end time, so a duration of 0 ends the failure. An address without a
// chip throws std::out_of_range.
void ExpanderModel::fail(int address, std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(state);
    chips.at(address).failing_until = std::chrono::steady_clock::now() + duration;
}

void ExpanderModel::hang(int address, std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(state);
    chips.at(address).hanging_until = std::chrono::steady_clock::now() + duration;
}

void ExpanderModel::time_out_if_hung(int address, std::unique_lock<std::mutex>& lock) {
    const auto found = chips.find(address);
    if (found == chips.end() || std::chrono::steady_clock::now() >= found->second.hanging_until)
        return;
    // The throw below comes before answering() could record the thread.
    threads.insert(std::this_thread::get_id());
    lock.unlock();
    sleep_exactly(std::chrono::milliseconds(20));
    throw std::runtime_error("the transfer to I2C address " + std::to_string(address) +
                             " timed out");
}

void ExpanderModel::reset(int address) {
    std::lock_guard<std::mutex> lock(state);
    Chip& chip = chips.at(address);
    power_on(chip);
    publish(address, chip);
}

void ExpanderModel::hold_data_low(bool stuck) {
    std::lock_guard<std::mutex> lock(state);
    data_low = stuck;
}

// Only a change of level acts. The falling edge resets and publishes every chip; the rising edge
// has nothing to publish, since no write is stored while the line is low.
void ExpanderModel::set_reset_line(bool high) {
    std::lock_guard<std::mutex> lock(state);
    if (high == reset_high) return;
    reset_high = high;
    if (high) return;
    for (auto& [address, chip] : chips) {
        power_on(chip);
        publish(address, chip);
    }
}

bool ExpanderModel::has_chip(int address) const {
    std::lock_guard<std::mutex> lock(state);
    return chips.count(address) > 0;
}

uint64_t ExpanderModel::write_transfers() const {
    std::lock_guard<std::mutex> lock(state);
    return writes;
}

std::set<std::thread::id> ExpanderModel::transfer_threads() const {
    std::lock_guard<std::mutex> lock(state);
    return threads;
}

// The caller holds `state`. The thread is recorded before the checks, so a refused transfer counts
// too.
ExpanderModel::Chip& ExpanderModel::answering(int address) {
    threads.insert(std::this_thread::get_id());
    const auto found = chips.find(address);
    if (found == chips.end() || !reset_high ||
        std::chrono::steady_clock::now() < found->second.failing_until) {
        throw std::runtime_error("no acknowledgement from I2C address " + std::to_string(address));
    }
    return found->second;
}

void ExpanderModel::write_register(int address, uint8_t reg, uint8_t value) {
    write(address, reg, &value, 1);
}

void ExpanderModel::write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) {
    const uint8_t values[2] = {first, second};
    write(address, reg, values, 2);
}

void ExpanderModel::write(int address, uint8_t reg, const uint8_t* values, int count) {
    // `bus` is taken before `state` and kept through the sleep, which makes other transfers queue.
    std::lock_guard<utility::PriorityMutex> wire(bus);
    std::unique_lock<std::mutex> lock(state);
    // With a write cost of 100 us and a byte cost of 25 us, a pair takes 125 us.
    const auto cost = write_cost + (count - 1) * byte_cost;
    // Counted before any fault is looked at, so failed writes are included.
    ++writes;
    if (data_low) {  // the acknowledgement bit reads low: given; the chip sees no start
        threads.insert(std::this_thread::get_id());
        lock.unlock();
        sleep_exactly(cost);
        return;
    }
    time_out_if_hung(address, lock);
    Chip* chip = nullptr;
    try {
        chip = &answering(address);
    } catch (const std::runtime_error&) {
        lock.unlock();
        sleep_exactly(cost / 3);  // the address byte, then no acknowledgement
        throw;
    }
    // `chip` stays valid without the lock: map entries do not move when others are added, and none
    // is erased.
    lock.unlock();
    sleep_exactly(cost);  // the pins change as the transfer ends
    lock.lock();
    // The line may have gone low during the sleep; the bytes are then dropped.
    if (!reset_high) throw std::runtime_error("I2C address " + std::to_string(address) + " reset");
    constexpr uint8_t SEQOP = 0x20;
    for (int i = 0; i < count; ++i) {
        // IOCON is looked at for each byte, as the byte before may have changed it. A pair sent to
        // 0x14 lands in 0x14 and 0x15 with SEQOP clear; with it set, both go to 0x14 and the
        // second one stays.
        const bool moves = (chip->registers[Mcp23017::IOCON] & SEQOP) == 0;
        store(address, *chip, static_cast<uint8_t>(moves ? reg + i : reg), values[i]);
    }
}

void ExpanderModel::store(int address, Chip& chip, uint8_t reg, uint8_t value) {
    if (reg >= REGISTERS) return;
    chip.registers[reg] = value;
    if (reg == Mcp23017::IOCON || reg == Mcp23017::IOCON + 1) {  // one register, two addresses
        chip.registers[Mcp23017::IOCON] = chip.registers[Mcp23017::IOCON + 1] = value;
    }
    // IODIRA and IODIRB are registers 0 and 1, so the first test covers both. A pair of latches
    // publishes twice, first with the new A and the old B.
    if (reg <= Mcp23017::IODIRB || reg == Mcp23017::OLATA || reg == Mcp23017::OLATB) {
        publish(address, chip);
    }
}

uint8_t ExpanderModel::read_register(int address, uint8_t reg) {
    std::lock_guard<utility::PriorityMutex> wire(bus);
    std::unique_lock<std::mutex> lock(state);
    const auto cost = read_cost;
    if (data_low) {
        threads.insert(std::this_thread::get_id());
        lock.unlock();
        sleep_exactly(cost);
        return 0;
    }
    time_out_if_hung(address, lock);
    Chip* chip = nullptr;
    try {
        chip = &answering(address);
    } catch (const std::runtime_error&) {
        lock.unlock();
        sleep_exactly(cost / 4);
        throw;
    }
    lock.unlock();
    sleep_exactly(cost);
    lock.lock();
    if (!reset_high) throw std::runtime_error("I2C address " + std::to_string(address) + " reset");
    if (reg >= REGISTERS) return 0;
    if (reg == Mcp23017::GPIOA || reg == Mcp23017::GPIOB) {
        // Outputs read their latch; inputs read high (pulled up, no switch closed), inverted
        // where IPOL says.
        const int port = reg - Mcp23017::GPIOA;
        // With IODIRA 0xF0, OLATA 0x05 and IPOLA 0x10, the outputs give 0x05 and the inputs 0xE0,
        // so the port reads 0xE5.
        const uint8_t inputs = chip->registers[Mcp23017::IODIRA + port];
        return static_cast<uint8_t>((chip->registers[Mcp23017::OLATA + port] & ~inputs) |
                                    (inputs & ~chip->registers[Mcp23017::IPOLA + port]));
    }
    return chip->registers[reg];
}

// Callers hold `state`, so a callback that calls back into the model would deadlock.
void ExpanderModel::publish(int address, const Chip& chip) const {
    const auto word = [&](uint8_t a, uint8_t b) {
        return static_cast<uint16_t>(chip.registers[a] | (chip.registers[b] << 8));
    };
    // A set IODIR bit means input, hence the inversion: IODIRA 0xFE and IODIRB 0xFF give outputs
    // 0x0001, and OLATA 0x03 then drives only 0x0001.
    const uint16_t outputs = static_cast<uint16_t>(~word(Mcp23017::IODIRA, Mcp23017::IODIRB));
    const uint16_t driven = word(Mcp23017::OLATA, Mcp23017::OLATB) & outputs;
    if (changed) changed(address, driven, outputs);
}

}  // namespace tiltor_driver::gpio::i2c

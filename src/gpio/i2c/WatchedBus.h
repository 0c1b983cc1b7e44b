#pragma once
// The bus as its owner uses it: each transfer passed on, and since when the one under way
// began. The coils' guard reads that from its own thread: a transfer that lasts is the bus
// holding the owner, whereas an owner that is not on the bus (waiting to be scheduled, waiting
// for its lock) is a busy machine, not a bus fault.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "gpio/i2c/I2cBus.h"

namespace tiltor_driver::gpio::i2c {

class WatchedBus : public I2cBus {
public:
    using Clock = std::chrono::steady_clock;

    /// `bus` must outlive this.
    explicit WatchedBus(I2cBus& bus) : bus(bus) {}

    /// When the transfer under way began; the epoch: none is. Thread-safe.
    Clock::time_point transfer_since() const {
        return Clock::time_point(Clock::duration(since.load(std::memory_order_acquire)));
    }

    std::string name() const override { return bus.name(); }
    void check_free(int address) override { bus.check_free(address); }
    void write_register(int address, uint8_t reg, uint8_t value) override {
        const Transfer transfer(since);
        bus.write_register(address, reg, value);
    }
    uint8_t read_register(int address, uint8_t reg) override {
        const Transfer transfer(since);
        return bus.read_register(address, reg);
    }
    void write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) override {
        const Transfer transfer(since);
        bus.write_register_pair(address, reg, first, second);
    }

private:
    // Marks the transfer from its start to its end, thrown or not.
    struct Transfer {
        explicit Transfer(std::atomic<Clock::rep>& since) : since(since) {
            since.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
        ~Transfer() { since.store(0, std::memory_order_release); }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        std::atomic<Clock::rep>& since;
    };

    I2cBus& bus;
    std::atomic<Clock::rep> since{0};
};

}  // namespace tiltor_driver::gpio::i2c

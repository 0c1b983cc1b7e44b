#pragma once
// A device that fails while the machine runs (a loose wire) is said once, its failed calls are
// counted until it answers again, and its return is said with the count: a display refresh on
// a loose wire must not flood the journal. Thread-safe; a success costs one atomic load.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tiltor_driver::gpio::i2c {

class OutageReport {
public:
    /// Who says it ("gpiod board"), the `device` ("the I2C bus") and what its calls are called
    /// ("transfers").
    OutageReport(std::string who, std::string device, std::string calls);

    void failed(const std::string& why);
    void answered();

private:
    const std::string who;
    const std::string device;
    const std::string calls;
    std::mutex mutex;
    std::atomic<uint64_t> failures{0};
};

}  // namespace tiltor_driver::gpio::i2c

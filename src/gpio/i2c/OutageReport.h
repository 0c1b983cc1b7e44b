#pragma once
// A device that fails while the machine runs (a loose wire) is said once, its failed calls are
// counted until it answers again, and its return is said with the count: a display refresh on
// a loose wire must not flood the journal. Thread-safe; a success costs one atomic load.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::gpio::i2c {

class OutageReport {
public:
    /// Who says it ("gpiod board"), the `device` ("the I2C bus") and what its calls are called
    /// ("transfers"); the lines go to `log`, which must outlive the report.
    OutageReport(std::string who, std::string device, std::string calls, utility::Log& log);

    void failed(const std::string& why);
    void answered();

private:
    const std::string who;
    const std::string device;
    const std::string calls;
    utility::Log& log;
    std::mutex mutex;
    std::atomic<uint64_t> failures{0};
};

}  // namespace tiltor_driver::gpio::i2c

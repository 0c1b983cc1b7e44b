/*
 * The failed() that raises the count from zero writes the error line and later ones only add to
 * it; the next answered() takes the count, resets it and writes it in a warning.
 */
#include "gpio/i2c/OutageReport.h"

namespace tiltor_driver::gpio::i2c {

OutageReport::OutageReport(std::string who, std::string device, std::string calls,
                           utility::Log& log)
    : who(std::move(who)), device(std::move(device)), calls(std::move(calls)), log(log) {}

void OutageReport::failed(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failures.fetch_add(1) > 0) return;
    TILTOR_LOG(log, error) << who + ": " + why + "; further failed " + calls +
                                  " are counted until " + device + " answers again";
}

void OutageReport::answered() {
    if (failures.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Taken again under the lock: of two threads that both passed the check above, the second gets
    // 0 here and stays silent.
    const uint64_t failed = failures.exchange(0);
    if (failed == 0) return;
    TILTOR_LOG(log, warning) << who + ": " + device + " answers again after " +
                                    std::to_string(failed) + " failed " + calls;
}

}  // namespace tiltor_driver::gpio::i2c

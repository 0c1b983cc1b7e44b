#pragma once
// Owns the scanning thread: from construction to destruction it reads every configured switch,
// a pass every scan period (see ScanPacer), sleeping in between, and tells each debounced event
// what it read. The thread takes the options' real-time priority and CPU when the system grants
// them. The destructor lets the pass under way finish, wakes the sleep, then joins.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "input/DistributingEvent.h"
#include "input/InputPinController.h"
#include "input/MatrixScanner.h"
#include "input/detail/ScanPacer.h"
#include "tiltor/input/ScanOptions.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::input::detail {

class MatrixScanner : public input::MatrixScanner {
public:
    MatrixScanner(std::unique_ptr<input::InputPinController> input_gpio_interface,
                  std::vector<std::shared_ptr<DistributingEvent>> events,
                  const ScanOptions& options, utility::Log& log);
    ~MatrixScanner() override;

    ScanStatistics statistics() const override;
    void stop() override;
    std::vector<uint8_t> read_differently(unsigned slower) override;

private:
    void detect();
    void check_inputs();

    const std::unique_ptr<input::InputPinController> input_gpio_interface;
    const std::vector<std::shared_ptr<DistributingEvent>> events;
    const ScanOptions options;
    utility::Log& log;
    ScanPacer pacer;
    std::atomic<bool> is_running;
    std::thread detect_thread;
};

}  // namespace tiltor_driver::input::detail

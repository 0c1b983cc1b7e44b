#pragma once
// Owns the scanning thread: from construction to destruction it reads every configured switch,
// pass after pass (without pause, or pausing `interval` after each pass), and tells each
// debounced event what it read. The destructor lets the pass under way finish, then joins.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "input/Detector.h"
#include "input/DistributingEvent.h"
#include "input/InputPinController.h"

namespace tiltor_driver::input::detail {

class Detector : public input::Detector {
public:
    Detector(std::unique_ptr<input::InputPinController> input_gpio_interface,
             std::vector<std::shared_ptr<DistributingEvent>> events,
             std::chrono::microseconds interval = std::chrono::microseconds(0));
    ~Detector() override;

private:
    void detect();
    void check_inputs();

    const std::unique_ptr<input::InputPinController> input_gpio_interface;
    const std::vector<std::shared_ptr<DistributingEvent>> events;
    const std::chrono::microseconds interval;
    std::atomic<bool> is_running;
    std::thread detect_thread;
};

}  // namespace tiltor_driver::input::detail

/*
 * Runs a scanning thread that reads the switches in list order and passes each reading to its
 * event as active or inactive; the debouncing happens in the event. The thread starts in the
 * constructor, once the other members are set, and ends when the destructor clears the running
 * flag.
 */
#include "input/detail/Detector.h"

#include <chrono>

#include "input/detail/ScanScheduling.h"
#include "utility/LoggerFactory.h"

namespace tiltor_driver::input::detail {

Detector::Detector(std::unique_ptr<input::InputPinController> input_gpio_interface,
                   std::vector<std::shared_ptr<DistributingEvent>> events,
                   const ScanOptions& options)
    : input_gpio_interface(std::move(input_gpio_interface)),
      events(std::move(events)),
      options(options),
      is_running(true),
      detect_thread([this] { detect(); }) {
    CLOG(INFO, utility::DRIVER_LOGGER) << "Created Detector and started detecting!";
}

Detector::~Detector() {
    is_running = false;
    // The flag is checked between passes only, so this waits for the current pass and pause. The
    // join must come before the members that the thread uses are destroyed.
    detect_thread.join();
}

void Detector::detect() {
    const std::string refused = apply_scan_scheduling(options);
    if (!refused.empty()) CLOG(WARNING, utility::DRIVER_LOGGER) << "Scanner: " << refused;
    std::chrono::microseconds pause = options.interval;
    // With no interval the loop would never sleep, and at real-time priority that could starve
    // ordinary threads on its core.
    if (pause.count() == 0 && options.priority > 0 && refused.empty()) pause = REALTIME_SCAN_PAUSE;
    while (is_running) {
        if (events.empty()) {
            // Nothing to scan: give the core back instead of spinning it for nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        check_inputs();
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
}

void Detector::check_inputs() {
    for (const auto& event : events) {
        if (input_gpio_interface->read_data(event->address)) {
            event->active();
        } else {
            event->inactive();
        }
    }
}

}  // namespace tiltor_driver::input::detail

#include "output/DisplayController.h"

#include <chrono>

#include "tiltor/utility/LoggerFactory.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::output {

DisplayController::DisplayController(std::vector<std::shared_ptr<items::OutputDisplay>> displays,
                                     std::unique_ptr<DisplayBoardPinController> pin_controller,
                                     int priority)
    : displays(std::move(displays)),
      pin_controller(std::move(pin_controller)),
      is_running(true),
      display_cycle_thread([this, priority] { cycle_displays(priority); }) {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created DisplayController and started cycling them.";
    activate_displays();
}

DisplayController::~DisplayController() { stop_refresh(); }

void DisplayController::stop_refresh() {
    is_running = false;
    if (display_cycle_thread.joinable()) display_cycle_thread.join();
}

void DisplayController::switch_off() {
    stop_refresh();
    pin_controller->switch_off();
    active = false;
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Switched the display board off.";
}

void DisplayController::activate_displays() const {
    pin_controller->activate_displays();
    active = true;
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Activated all displays!";
}

void DisplayController::deactivate_displays() const {
    pin_controller->deactivate_displays();
    active = false;
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Deactivated all displays!";
}

void DisplayController::cycle_displays(int priority) const {
    utility::name_this_thread(utility::threads::DISPLAY_REFRESH);
    const std::string refused = utility::make_realtime(priority);
    if (!refused.empty()) {
        CLOG(WARNING, utility::OUTPUT_LOGGER)
            << "The display refresh: " << refused << "; it runs with ordinary scheduling";
    }
    while (is_running) {
        rounds.fetch_add(1, std::memory_order_relaxed);
        bool wrote = false;
        for (const auto& display : displays) {
            wrote = pin_controller->write_display(*display, digits) > 0 || wrote;
        }
        // A pass with nothing to show would otherwise spin a core.
        if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tiltor_driver::output

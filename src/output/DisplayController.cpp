/*
 * Runs the display refresh on a thread of its own, which calls the pin controller's write_display
 * for each display in turn until `is_running` turns false. Other threads use the same pin
 * controller to raise or lower "run", and read the state and counters through atomics, so no lock
 * is taken here. Stopping is final: nothing sets `is_running` back to true.
 */
#include "output/DisplayController.h"

#include <chrono>

#include "tiltor/utility/Log.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::output {

DisplayController::DisplayController(std::vector<std::shared_ptr<items::OutputDisplay>> displays,
                                     std::unique_ptr<DisplayBoardPinController> pin_controller,
                                     int priority, utility::Log& log)
    : log(log),
      displays(std::move(displays)),
      pin_controller(std::move(pin_controller)),
      is_running(true),
      display_cycle_thread([this, priority] { cycle_displays(priority); }) {
    TILTOR_LOG(log, info) << "Created DisplayController and started cycling them.";
    activate_displays();
}

DisplayController::~DisplayController() { stop_refresh(); }

// Runs twice when switch_off() is followed by the destructor; joinable() is false by then, so the
// second call has nothing left to wait for.
void DisplayController::stop_refresh() {
    is_running = false;
    if (display_cycle_thread.joinable()) display_cycle_thread.join();
}

void DisplayController::switch_off() {
    // The join comes first: a refresh still running would drive digit lines again after they were
    // put low.
    stop_refresh();
    pin_controller->switch_off();
    active = false;
    TILTOR_LOG(log, info) << "Switched the display board off.";
}

void DisplayController::activate_displays() const {
    pin_controller->activate_displays();
    active = true;
    TILTOR_LOG(log, info) << "Activated all displays!";
}

void DisplayController::deactivate_displays() const {
    pin_controller->deactivate_displays();
    active = false;
    TILTOR_LOG(log, info) << "Deactivated all displays!";
}

void DisplayController::cycle_displays(int priority) const {
    utility::name_this_thread(utility::threads::DISPLAY_REFRESH);
    const std::string refused = utility::make_realtime(priority);
    if (!refused.empty()) {
        TILTOR_LOG(log, warning) << "The display refresh: " << refused
                                 << "; it runs with ordinary scheduling";
    }
    while (is_running) {
        rounds.fetch_add(1, std::memory_order_relaxed);
        bool wrote = false;
        for (const auto& display : displays) {
            // write_display stands left of ||, so it runs for every display; with `wrote` first,
            // one display with text would cut off those after it.
            wrote = pin_controller->write_display(*display, digits) > 0 || wrote;
        }
        // A pass with nothing to show would otherwise spin a core.
        if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tiltor_driver::output

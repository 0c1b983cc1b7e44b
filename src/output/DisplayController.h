#pragma once
// Owns the display refresh thread: from construction to destruction it writes every display's
// text, digit by digit, pass after pass, until switch_off() or destruction; either lets the pass
// under way end and joins. The destructor leaves "run" as it is.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "output/DisplayBoardPinController.h"
#include "output/items/OutputDisplay.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

class DisplayController {
public:
    /// Starts the refresh, then switches the displays on. The refresh runs at SCHED_FIFO
    /// `priority` when that is above 0 and granted.
    DisplayController(std::vector<std::shared_ptr<items::OutputDisplay>> displays,
                      std::unique_ptr<DisplayBoardPinController> pin_controller, int priority,
                      utility::Log& log);
    ~DisplayController();

    void activate_displays() const;
    void deactivate_displays() const;
    /// For good (shutdown): stops the refresh and drives every display-board line low.
    void switch_off();
    /// Whether "run" is high: the displays show their digits.
    bool are_displays_active() const { return active; }
    /// Digits latched since the refresh started, each as it is latched. Thread-safe.
    uint64_t digits_written() const { return digits; }
    /// The refresh's passes over the displays: a millisecond a digit shown, one a millisecond
    /// while nothing is shown.
    uint64_t passes() const { return rounds; }

private:
    void cycle_displays(int priority) const;
    void stop_refresh();

    utility::Log& log;
    const std::vector<std::shared_ptr<items::OutputDisplay>> displays;
    const std::shared_ptr<DisplayBoardPinController> pin_controller;
    std::atomic<bool> is_running;
    mutable std::atomic<bool> active{false};
    mutable std::atomic<uint64_t> digits{0};
    mutable std::atomic<uint64_t> rounds{0};
    std::thread display_cycle_thread;
};

}  // namespace tiltor_driver::output

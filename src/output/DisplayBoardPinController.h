#pragma once

#include "PinController.h"
#include "output/items/OutputDisplay.h"

namespace tiltor_driver::output {

/// Writes the display board one digit at a time. Used by the refresh thread (digits) and by
/// whoever switches the displays on or off ("run"); takes no lock.
class DisplayBoardPinController : public PinController {
public:
    /// "run" high. Throws std::out_of_range when the board has no "run" pin.
    virtual void activate_displays() const = 0;
    /// "run" low. Throws std::out_of_range when the board has no "run" pin.
    virtual void deactivate_displays() const = 0;
    /// "run" low, then every other line of the board: the state it was set up in.
    virtual void switch_off() const = 0;
    /// Latches every character of the display's text, 1 ms a digit.
    virtual void write_display(const items::OutputDisplay& display) const = 0;
};

}  // namespace tiltor_driver::output

#pragma once

namespace tiltor_driver::output {

/// Keeps the score displays lit by refreshing them on a thread of its own.
class DisplayController {
public:
    virtual ~DisplayController() = default;
    virtual void activate_displays() const = 0;
    virtual void deactivate_displays() const = 0;
    /// Whether "run" is high: the displays show their digits.
    virtual bool are_displays_active() const = 0;
    /// For good (shutdown): stops the refresh and drives every display-board line low.
    virtual void switch_off() = 0;
};

}  // namespace tiltor_driver::output

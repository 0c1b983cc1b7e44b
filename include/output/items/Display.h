#pragma once

namespace tiltor_driver::output::items {

/// A score display. Thread-safe.
class Display {
public:
    virtual ~Display() = default;
    /// Shows the score right-aligned; a score with more digits than the display shows all nines.
    virtual void write_score(unsigned int score) = 0;
};

}  // namespace tiltor_driver::output::items

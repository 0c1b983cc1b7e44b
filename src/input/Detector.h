#pragma once

#include "input/ScanOptions.h"

namespace tiltor_driver::input {

/// The scanning thread of the input side; its whole behaviour is that thread.
class Detector {
public:
    virtual ~Detector() = default;
    /// What the scanner has done so far. Thread-safe.
    virtual ScanStatistics statistics() const = 0;
    /// Ends the scanning for good (the thread is joined) and leaves the select lines low. Not
    /// from the scanning thread.
    virtual void stop() = 0;
};

}  // namespace tiltor_driver::input

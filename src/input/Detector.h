#pragma once

#include "input/ScanOptions.h"

namespace tiltor_driver::input {

/// The scanning thread of the input side; its whole behaviour is that thread.
class Detector {
public:
    virtual ~Detector() = default;
    /// What the scanner has done so far. Thread-safe.
    virtual ScanStatistics statistics() const = 0;
};

}  // namespace tiltor_driver::input

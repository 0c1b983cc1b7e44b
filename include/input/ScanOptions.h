#pragma once

#include <chrono>

namespace tiltor_driver::input {

/// How the scanning thread runs.
struct ScanOptions {
    /// Pause after each pass over the matrix; 0 scans without pause (one core busy all the time).
    std::chrono::microseconds interval{0};
};

}  // namespace tiltor_driver::input

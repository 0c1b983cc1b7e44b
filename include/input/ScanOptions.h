#pragma once

#include <chrono>

namespace tiltor_driver::input {

/// How the scanning thread runs.
struct ScanOptions {
    /// Pause after each pass over the matrix; 0 scans without pause (one core busy all the time).
    std::chrono::microseconds interval{0};
    /// SCHED_FIFO priority of the scanning thread (1 to 99); 0 keeps ordinary scheduling. When
    /// the system refuses, the scanner runs with ordinary scheduling and one warning says why.
    int priority = 0;
    /// The CPU the scanning thread is pinned to; -1 lets it run on any.
    int cpu = -1;
};

/// The pause a real-time scanner takes after each pass when `interval` is 0: a real-time busy
/// loop would otherwise leave other threads of its core only what the kernel's throttling grants.
constexpr std::chrono::microseconds REALTIME_SCAN_PAUSE{50};

}  // namespace tiltor_driver::input

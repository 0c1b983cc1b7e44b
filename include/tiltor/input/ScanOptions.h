#pragma once

#include <chrono>
#include <cstdint>

namespace tiltor_driver::input {

/// How the scanning thread runs.
struct ScanOptions {
    /// No longer used: passes are paced by `period`. Kept so that programs written against it
    /// still build.
    std::chrono::microseconds interval{0};
    /// SCHED_FIFO priority of the scanning thread (1 to 99); 0 keeps ordinary scheduling. When
    /// the system refuses, the scanner runs with ordinary scheduling and one warning says why.
    int priority = 0;
    /// The CPU the scanning thread is pinned to; -1 lets it run on any.
    int cpu = -1;
    /// A pass over the matrix starts every period, on absolute deadlines, and the scanner sleeps
    /// in between: 500 us scans at 2 kHz, so a closure of 1 ms is always read closed at least
    /// once.
    std::chrono::microseconds period{500};
    /// How long the data line is given to follow a change of the select lines before it is
    /// read, and how much longer where the row changed (a row line drives more wire).
    std::chrono::nanoseconds settle{800};
    std::chrono::nanoseconds row_settle{0};
};

/// What the scanner has done since it started. All counts are cumulative.
struct ScanStatistics {
    std::chrono::microseconds period{0};
    uint64_t passes = 0;
    /// Passes that started more than one period after their deadline.
    uint64_t late_passes = 0;
    /// The most any pass started after its deadline.
    std::chrono::microseconds worst_lateness{0};
    /// The time all passes took (busy / passes: what a pass costs).
    std::chrono::microseconds busy{0};
};

}  // namespace tiltor_driver::input

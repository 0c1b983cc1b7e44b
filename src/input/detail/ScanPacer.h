#pragma once
// The scanner's timetable: a pass is due every period on absolute deadlines, whatever a pass
// costs; a pass that starts more than one period after its deadline is late, and the timetable
// starts again from it (the passes missed are dropped, not caught up in a burst). When passes
// overrun, the scanner still sleeps a tenth of a period between them, so the other threads of
// its core get their turn. Times are
// given by the caller, so the timetable is tested without a clock. pass_started() and
// next_deadline() are for the scanning thread; statistics() is thread-safe.

#include <atomic>
#include <chrono>

#include "tiltor/input/ScanOptions.h"

namespace tiltor_driver::input::detail {

class ScanPacer {
public:
    using Clock = std::chrono::steady_clock;

    /// The first pass is due at `start`.
    ScanPacer(std::chrono::microseconds period, Clock::time_point start);

    /// A pass starts at `now`: counted, and measured against its deadline.
    void pass_started(Clock::time_point now);
    /// The pass ended at `now`: when to start the next one.
    Clock::time_point next_deadline(Clock::time_point now);

    ScanStatistics statistics() const;

private:
    const std::chrono::microseconds period;
    Clock::time_point due;  // when the next pass should start
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> late_passes{0};
    std::atomic<int64_t> worst_lateness_us{0};
    Clock::time_point started;  // of the pass under way
    std::atomic<int64_t> busy_ns{0};
};

}  // namespace tiltor_driver::input::detail

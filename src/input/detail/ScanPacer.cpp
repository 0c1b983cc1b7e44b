/*
 * Keeps the timetable of a repeated job and counts how well it is kept. Calls alternate:
 * pass_started() measures the start against `due` and stores it, then next_deadline() adds the
 * time spent and moves `due` on by one period. The counters are relaxed atomics because other
 * threads read them but rely on them for no other data.
 */
#include "input/detail/ScanPacer.h"

#include <algorithm>

namespace tiltor_driver::input::detail {

ScanPacer::ScanPacer(std::chrono::microseconds period, Clock::time_point start)
    : period(period), due(start) {}

void ScanPacer::pass_started(Clock::time_point now) {
    const auto lateness = std::chrono::duration_cast<std::chrono::microseconds>(now - due).count();
    // With a period of 1000 us, a start 400 us late leaves `due` alone, so the next gap is
    // shorter; a start 1500 us late moves `due` to now.
    if (lateness > period.count()) {
        late_passes.fetch_add(1, std::memory_order_relaxed);
        due = now;  // the timetable starts again from here: no burst to catch up
    }
    if (lateness > worst_lateness_us.load(std::memory_order_relaxed))
        worst_lateness_us.store(lateness, std::memory_order_relaxed);
    passes.fetch_add(1, std::memory_order_relaxed);
    started = now;
}

ScanPacer::Clock::time_point ScanPacer::next_deadline(Clock::time_point now) {
    busy_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count(),
                      std::memory_order_relaxed);
    due += period;
    // With a period of 1000 us and `due` at 0, a pass ending at 1300 moves `due` to 1000 but wakes
    // at 1400.
    return std::max(due, now + period / 10);
}

ScanStatistics ScanPacer::statistics() const {
    // The counters are loaded one by one, so the figures may straddle a pass.
    ScanStatistics statistics;
    statistics.period = period;
    statistics.passes = passes.load(std::memory_order_relaxed);
    statistics.late_passes = late_passes.load(std::memory_order_relaxed);
    statistics.worst_lateness =
        std::chrono::microseconds(worst_lateness_us.load(std::memory_order_relaxed));
    statistics.busy = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::nanoseconds(busy_ns.load(std::memory_order_relaxed)));
    return statistics;
}

}  // namespace tiltor_driver::input::detail

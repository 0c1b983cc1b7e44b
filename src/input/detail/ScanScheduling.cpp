/*
 * Applies the requested real-time priority and CPU to whichever thread calls it. Each request
 * stands alone: a refusal is turned into text instead of thrown, so a refused priority does not
 * keep the pinning from being tried.
 */
#include "input/detail/ScanScheduling.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::input::detail {

std::string apply_scan_scheduling(const ScanOptions& options) {
    std::string refused;
    const std::string priority_refused = utility::make_realtime(options.priority);
    if (!priority_refused.empty()) {
        refused += priority_refused +
                   ": the scanner runs with ordinary scheduling and may miss short closures "
                   "when the machine is busy; grant CAP_SYS_NICE or an RLIMIT_RTPRIO (the "
                   "systemd unit's LimitRTPRIO), or set scan-priority to 0. ";
    }
    // A negative CPU number leaves the thread's affinity as it is.
    if (options.cpu >= 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(options.cpu, &cpus);
        // The pthread call returns its error number instead of setting errno, so strerror must be
        // given this value.
        const int error = pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        if (error != 0) {
            refused += "pinning to CPU " + std::to_string(options.cpu) + " refused (" +
                       std::strerror(error) + "). ";
        }
    }
    // Each message ends in a blank so that two can follow one another; the last blank is dropped,
    // and only from a non-empty string, where pop_back is defined.
    if (!refused.empty()) refused.pop_back();
    return refused;
}

}  // namespace tiltor_driver::input::detail

#include "input/detail/ScanScheduling.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace tiltor_driver::input::detail {

std::string apply_scan_scheduling(const ScanOptions& options) {
    std::string refused;
    if (options.priority > 0) {
        sched_param parameters{};
        parameters.sched_priority = options.priority;
        const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        if (error != 0) {
            refused += "real-time priority " + std::to_string(options.priority) + " refused (" +
                       std::strerror(error) +
                       "): the scanner runs with ordinary scheduling and may miss short closures "
                       "when the machine is busy; grant CAP_SYS_NICE or an RLIMIT_RTPRIO (the "
                       "systemd unit's LimitRTPRIO), or set scan-priority to 0. ";
        }
    }
    if (options.cpu >= 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(options.cpu, &cpus);
        const int error = pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        if (error != 0) {
            refused += "pinning to CPU " + std::to_string(options.cpu) + " refused (" +
                       std::strerror(error) + "). ";
        }
    }
    if (!refused.empty()) refused.pop_back();
    return refused;
}

}  // namespace tiltor_driver::input::detail

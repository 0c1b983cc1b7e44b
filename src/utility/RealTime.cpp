/*
 * Gives the calling thread its scheduling and its name; a refused priority comes back as text,
 * empty on success, so nothing is thrown.
 */
#include "tiltor/utility/RealTime.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace tiltor_driver::utility {

std::string make_realtime(int priority) {
    if (priority <= 0) return "";
    sched_param parameters{};
    parameters.sched_priority = priority;
    // pthread calls return the error number and leave errno alone, hence strerror(error).
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    if (error == 0) return "";
    return "real-time priority " + std::to_string(priority) + " refused (" + std::strerror(error) +
           ")";
}

void name_this_thread(const ThreadPlan& thread) { pthread_setname_np(pthread_self(), thread.name); }

}  // namespace tiltor_driver::utility

#pragma once
// Real-time scheduling for the threads on the way from a switch to a coil or a client, and
// their names (what `ps -L`, `top -H` and the bench show), both as the thread plan has them.

#include <string>

#include "tiltor/utility/Threads.h"

namespace tiltor_driver::utility {

/// Gives the calling thread SCHED_FIFO `priority` (1 to 99; 0 or less: leaves it as it is).
/// Returns why the system refused, for a person (empty when granted or not asked for).
std::string make_realtime(int priority);

/// Names the calling thread as the plan names `thread`.
void name_this_thread(const ThreadPlan& thread);

}  // namespace tiltor_driver::utility

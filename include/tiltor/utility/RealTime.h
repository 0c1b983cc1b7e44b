#pragma once
// Real-time scheduling for the threads on the way from a switch to a coil or a client, and
// their names (what `ps -L`, `top -H` and the bench show: tiltor-scan, tiltor-bus, …).

#include <string>

namespace tiltor_driver::utility {

/// Gives the calling thread SCHED_FIFO `priority` (1 to 99; 0 or less: leaves it as it is).
/// Returns why the system refused, for a person (empty when granted or not asked for).
std::string make_realtime(int priority);

/// The priority of a thread that serves one at `priority`, `below` steps lower; 0 (ordinary
/// scheduling) when `priority` is 0 or would fall under 1.
int priority_below(int priority, int below);

/// Names the calling thread (at most 15 characters are kept).
void name_this_thread(const char* name);

}  // namespace tiltor_driver::utility

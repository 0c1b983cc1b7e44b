#pragma once
// What the benchmarks do to the machine: a game's load (one busy process at ordinary priority
// on every CPU the benchmark may run on, while it lives), exact waits and a real-time thread for
// switch generators.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace bench {

/// The CPUs this process may run on (its affinity: taskset, a container's cpuset), not the
/// machine's: the same load on a pinned run and on a machine of that size.
inline int usable_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return CPU_COUNT(&cpus);
}

class GameLoad {
public:
    GameLoad() {
        for (int i = 0; i < usable_cpus(); ++i) {
            const pid_t child = fork();
            if (child == 0) {
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            children.push_back(child);
        }
    }
    ~GameLoad() {
        for (pid_t child : children) kill(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
    }
    GameLoad(const GameLoad&) = delete;
    GameLoad& operator=(const GameLoad&) = delete;

private:
    std::vector<pid_t> children;
};

inline void busy_wait(std::chrono::microseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

/// Raises the calling thread to SCHED_FIFO `priority`; false when refused.
inline bool realtime(int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

}  // namespace bench

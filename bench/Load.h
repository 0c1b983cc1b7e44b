#pragma once
// What the benchmarks do to the machine: a game's load (one busy process at ordinary priority
// on every core, while it lives), exact waits and a real-time thread for switch generators.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bench {

class GameLoad {
public:
    GameLoad() {
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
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

#pragma once
// The heartbeat for a hardware interlock: one of the Pi's outputs toggled every half
// millisecond while every real-time thread makes progress. It stops, low, for good, as soon as
// one of them has made none for its stall limit, and when the board holds its outputs low (a
// coil that could not be switched off, a stop) or the heartbeat ends. Wired to a retriggerable
// monostable or a charge pump in the coils' supply, it switches the coils off when the server
// hangs, dies or the kernel panics, with no software at all. Owns one thread, from
// construction to destruction.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tiltor/gpio/Board.h"

namespace tiltor_driver::safety {

/// A thread's count of its rounds (thread-safe), which goes on while the thread lives.
struct Progress {
    std::string name;  // "the scanner"
    std::function<uint64_t()> count;
    /// How long it may stand still: short for a thread that guards the coils, far longer for
    /// one whose slowness is no danger (the display refresh waits for the bus digit by digit).
    std::chrono::milliseconds stall_limit{15};
};

class Heartbeat {
public:
    struct Options {
        std::chrono::microseconds period{500};  // between two edges
        /// SCHED_FIFO priority of its thread; 0: ordinary scheduling.
        int priority = 0;
    };
    /// `pin` must be an output of the board. `stopped` is told once, on the heartbeat's
    /// thread, why it stopped: which thread stood still, or that the board holds its outputs
    /// low (end it before a stop holds them).
    Heartbeat(std::shared_ptr<gpio::Board> board, int pin, std::vector<Progress> threads,
              Options options, std::function<void(const std::string&)> stopped);
    /// The line low, then the thread ends.
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    /// Whether it still beats. Thread-safe.
    bool beating() const { return !has_stopped.load(); }

private:
    void run();
    // The first thread that has made no progress for its stall limit; null: none.
    const Progress* stalled(std::chrono::steady_clock::time_point now);

    const std::shared_ptr<gpio::Board> board;
    const int pin;
    const std::vector<Progress> threads;
    const Options options;
    const std::function<void(const std::string&)> stopped;
    std::vector<uint64_t> counts;
    std::vector<std::chrono::steady_clock::time_point> moved;
    std::atomic<bool> has_stopped{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;  // guarded by the mutex
    std::thread beater;   // last: started once everything above is set
};

}  // namespace tiltor_driver::safety

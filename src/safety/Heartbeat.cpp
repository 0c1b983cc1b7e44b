/*
 * Drives a square wave on one pin from its own thread while the watched counters keep moving and
 * the board is not holding its outputs low. The loop holds the mutex except while it waits, so the
 * destructor can set the flag between two beats, wake the thread and join it. The first failed
 * check is final: the pin goes low, the callback hears why, and the thread idles until
 * destruction.
 */
#include "tiltor/safety/Heartbeat.h"

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::safety {

Heartbeat::Heartbeat(std::shared_ptr<gpio::Board> board, int pin, std::vector<Progress> threads,
                     Options options, std::function<void(const std::string&)> stopped)
    : board(std::move(board)),
      pin(pin),
      threads(std::move(threads)),
      options(options),
      stopped(std::move(stopped)),
      beater([this] { run(); }) {}

Heartbeat::~Heartbeat() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_all();
    beater.join();
}

// A count that differs in either direction is progress and restarts that entry's time. The limit
// itself still passes: with 15 ms, a count last seen changing at 100 ms is stalled after 115 ms.
const Progress* Heartbeat::stalled(std::chrono::steady_clock::time_point now) {
    for (size_t i = 0; i < threads.size(); ++i) {
        const uint64_t count = threads[i].count();
        if (count != counts[i]) {
            counts[i] = count;
            moved[i] = now;
        } else if (now - moved[i] > threads[i].stall_limit) {
            return &threads[i];
        }
    }
    return nullptr;
}

void Heartbeat::run() {
    utility::name_this_thread(utility::threads::HEARTBEAT);
    // Refused, it beats with ordinary scheduling: a late edge errs towards the coils off.
    utility::make_realtime(options.priority);
    auto now = std::chrono::steady_clock::now();
    // Starting values, so each thread gets its full stall limit from here.
    for (const auto& thread : threads) counts.push_back(thread.count());
    moved.assign(threads.size(), now);
    int level = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (auto due = now + options.period; !ending; due += options.period) {
        if (!has_stopped) {
            const Progress* still = stalled(std::chrono::steady_clock::now());
            if (!still && !board->holds_low()) {
                level ^= 1;
                board->write(pin, level, gpio::Load::coil);
            } else {
                has_stopped = true;
                board->write(pin, 0, gpio::Load::coil);
                const std::string why =
                    still ? still->name + " made no progress for " +
                                std::to_string(still->stall_limit.count()) + " ms"
                          : "the board holds every output low (a coil on the bus that would "
                            "not go off)";
                // Runs on this thread with the mutex held: a destructor waits until it returns.
                stopped(why + ": the heartbeat stopped (the interlock switches the coils off)");
            }
        }
        now = std::chrono::steady_clock::now();
        // With a 10 ms period, due at 100 and now 135, the next beats fall at 135 and 145, not in
        // a burst of catch-up edges.
        if (due < now) due = now;  // far behind: from now on
        wake.wait_until(lock, due, [this] { return ending; });
    }
    board->write(pin, 0, gpio::Load::coil);
}

}  // namespace tiltor_driver::safety

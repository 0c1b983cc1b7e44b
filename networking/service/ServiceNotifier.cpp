/*
 * Tells systemd that the server is ready, stopping or, from a thread of its own, still alive while
 * the count of passes moves on.
 */
#include "networking/service/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include "utility/RealTime.h"

namespace tiltor_driver::networking::service {

ServiceNotifier::ServiceNotifier(std::function<uint64_t()> passes) : passes(std::move(passes)) {
    uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) > 0 && microseconds > 0) {
        // Half the timeout, so a feeding falls within it: 10 s gives one every 5 s.
        interval = std::chrono::microseconds(microseconds / 2);
        feeder = std::thread([this] { feed(); });
    }
}

ServiceNotifier::~ServiceNotifier() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the feeder cannot miss it between its test and its wait.
        stopping_ = true;
    }
    wake.notify_all();
    if (feeder.joinable()) feeder.join();
}

void ServiceNotifier::ready() { sd_notify(0, "READY=1"); }

void ServiceNotifier::stopping() { sd_notify(0, "STOPPING=1"); }

void ServiceNotifier::feed() {
    utility::name_this_thread("tiltor-watchdog");
    uint64_t seen = passes();
    std::unique_lock<std::mutex> lock(mutex);
    // A timeout gives false and runs the body; stopping_ ends the loop.
    while (!wake.wait_for(lock, interval, [this] { return stopping_; })) {
        const uint64_t now = passes();
        // Only a scanner that went on since the last feeding keeps the server alive.
        if (now != seen) sd_notify(0, "WATCHDOG=1");
        seen = now;
    }
}

}  // namespace tiltor_driver::networking::service

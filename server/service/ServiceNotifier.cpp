/*
 * Sends systemd its state messages and runs a feeder thread only if the watchdog is enabled for
 * this process. The feeder compares each heartbeat's count with the one seen an interval earlier
 * and feeds the watchdog only if all have moved. Stopping sets a flag under the mutex and wakes
 * the feeder, so it need not wait out an interval.
 */
#include "service/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::server::service {

ServiceNotifier::ServiceNotifier(std::vector<Heartbeat> heartbeats,
                                 std::function<void(const std::string&)> say)
    : heartbeats(std::move(heartbeats)), say(std::move(say)) {
    uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) > 0 && microseconds > 0) {
        // A watchdog of 10 s gives 10000000 microseconds and an interval of 5 s.
        interval = std::chrono::microseconds(microseconds / 2);
        feeder = std::thread([this] { feed(); });
    }
}

ServiceNotifier::~ServiceNotifier() { stop_feeding(); }

void ServiceNotifier::stop_feeding() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping_ = true;
    }
    wake.notify_all();
    // Not joinable without a watchdog or after an earlier stop, so the destructor may follow
    // stopping().
    if (feeder.joinable()) feeder.join();
}

void ServiceNotifier::ready() { sd_notify(0, "READY=1"); }

void ServiceNotifier::stopping() {
    sd_notify(0, "STOPPING=1");
    // The threads stop one by one from now on: none is to be reported as hung for it.
    stop_feeding();
}

void ServiceNotifier::feed() {
    utility::name_this_thread(utility::threads::SYSTEMD);
    std::vector<uint64_t> seen;
    for (const auto& heartbeat : heartbeats) seen.push_back(heartbeat.count());
    bool said = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, interval, [this] { return stopping_; })) {
        // Only a server whose every real-time thread went on since the last feeding lives on.
        std::string stalled;
        for (size_t i = 0; i < heartbeats.size(); ++i) {
            const uint64_t now = heartbeats[i].count();
            if (now == seen[i] && stalled.empty()) stalled = heartbeats[i].name;
            // Updated for every heartbeat even after a stall is found, so feeding can resume once
            // all move again.
            seen[i] = now;
        }
        if (stalled.empty()) {
            sd_notify(0, "WATCHDOG=1");
        } else if (!said && say) {
            said = true;
            // Called with the mutex held: say must not call stopping(), which locks it too.
            say(stalled + " made no progress for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()) +
                " ms: systemd's watchdog is no longer fed");
        }
    }
}

}  // namespace tiltor_driver::server::service

#pragma once
// Tells systemd how the server is (a unit of Type=notify): READY=1 once it serves, STOPPING=1
// when it stops, and, while the unit has WatchdogSec=, WATCHDOG=1 every half of it for as long
// as every real-time thread makes progress (the scanner its passes, the bus's owner, the pulse
// timer and the display refresh their rounds). One hung thread starves the watchdog: systemd
// kills the server and the unit's ExecStopPost= (tiltor_server --safe-state) drives every
// output safe. Outside such a unit it does nothing. Owns one thread while the watchdog is on,
// from construction to destruction.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tiltor/safety/Heartbeat.h"

namespace tiltor_driver::server::service {

class ServiceNotifier {
public:
    using Heartbeat = safety::Progress;
    /// `say` is told, once, the first heartbeat that stood still between two feedings.
    ServiceNotifier(std::vector<Heartbeat> heartbeats, std::function<void(const std::string&)> say);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void ready();
    /// Says so, and feeds the watchdog no more (the real-time threads are about to stop).
    void stopping();
    /// The watchdog's feeding interval (half the unit's WatchdogSec); zero when it is off.
    std::chrono::microseconds feeding_interval() const { return interval; }

private:
    void feed();
    void stop_feeding();

    const std::vector<Heartbeat> heartbeats;
    const std::function<void(const std::string&)> say;
    std::chrono::microseconds interval{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping_ = false;  // guarded by the mutex
    std::thread feeder;      // last: started once everything above is set
};

}  // namespace tiltor_driver::server::service

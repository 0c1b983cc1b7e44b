#pragma once
// The thread plan: every thread the driver and the server name, its SCHED_FIFO priority as
// steps below the scanner's, and the class that owns it. Each of these threads takes its name
// and priority from here, and the README's thread table says the same.

#include <array>

namespace tiltor_driver::utility {

/// One named thread of the plan.
struct ThreadPlan {
    /// `below_scanner` of a thread that keeps ordinary scheduling.
    static constexpr int ORDINARY = -1;

    /// As `ps -L` and `top -H` show it: at most 15 characters, or the kernel keeps none.
    const char* name;
    /// Steps below the scanner's priority; ORDINARY: not real-time.
    int below_scanner;
    /// The class that owns it: its constructor starts the thread, its destructor joins it.
    const char* owner;

    /// Its SCHED_FIFO priority with the scanner at `scan_priority`: 0 (ordinary scheduling)
    /// when it is ordinary, when the scanner is (0), or when it would fall under 1.
    constexpr int priority(int scan_priority) const {
        if (below_scanner == ORDINARY || scan_priority - below_scanner < 1) return 0;
        return scan_priority - below_scanner;
    }
};

namespace threads {

// Nothing stands between a switch and a coil but the bus's owner: the rules' outputs on the bus
// wait on it beside the scanner. The pulse timer ends coils on time; the delivery takes the
// switches to the clients beside it, and the network loop writes what the delivery hands it.
// The display refresh yields to the coils; the heartbeat's late edge errs towards coils off.
inline constexpr ThreadPlan SCANNER{"tiltor-scan", 0, "MatrixScanner"};
inline constexpr ThreadPlan BUS_OWNER{"tiltor-i2c", 1, "BusOwner"};
inline constexpr ThreadPlan BUS_GUARD{"tiltor-i2c-grd", 1, "BusOwner"};
inline constexpr ThreadPlan RULE_OUTPUTS{"tiltor-rules", 1, "RuleOutputWorker"};
inline constexpr ThreadPlan PULSE_TIMER{"tiltor-pulse", 2, "PulseTimer"};
inline constexpr ThreadPlan DELIVERY{"tiltor-deliver", 2, "EventNotifier"};
inline constexpr ThreadPlan DISPLAY_REFRESH{"tiltor-display", 3, "DisplayController"};
inline constexpr ThreadPlan NETWORK{"tiltor-network", 3, "NetworkLoop"};
inline constexpr ThreadPlan HEARTBEAT{"tiltor-heartbt", 4, "Heartbeat"};
inline constexpr ThreadPlan LISY_COMMANDS{"tiltor-lisy", ThreadPlan::ORDINARY, "LisyServer"};
inline constexpr ThreadPlan LISY_SOUNDS{"tiltor-lisy-snd", ThreadPlan::ORDINARY, "LisyServer"};
inline constexpr ThreadPlan SYSTEMD{"tiltor-systemd", ThreadPlan::ORDINARY, "ServiceNotifier"};

/// The whole plan, highest priority first.
inline constexpr std::array<ThreadPlan, 12> ALL = {
    SCANNER,         BUS_OWNER, BUS_GUARD, RULE_OUTPUTS,  PULSE_TIMER, DELIVERY,
    DISPLAY_REFRESH, NETWORK,   HEARTBEAT, LISY_COMMANDS, LISY_SOUNDS, SYSTEMD};

}  // namespace threads

}  // namespace tiltor_driver::utility

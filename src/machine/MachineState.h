#pragma once
// What the machine tells of itself: its items' state for the panel, its figures for /status.

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "machine/MachineParts.h"

namespace tiltor_driver::machine {

/// Every item's state; with `numbered`, each lamp, coil and display with its LISY number.
nlohmann::json machine_state(const MachineParts& parts, bool numbered);

/// The scanner's pace, each I2C bus, the displays' pace, the rules, the watchdog and the
/// uptime. Thread-safe.
class MachineStatus {
public:
    /// `parts` must outlive it.
    explicit MachineStatus(const MachineParts& parts);

    nlohmann::json now() const;

private:
    /// Digits a second over the last whole second (or more, between two calls).
    double display_pace() const;

    const MachineParts& parts;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    mutable std::mutex pace_mutex;  // guards the three below
    mutable std::chrono::steady_clock::time_point pace_since = started;
    mutable uint64_t digits_then = 0;
    mutable double digits_per_second = 0;
};

}  // namespace tiltor_driver::machine

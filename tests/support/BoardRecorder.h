#pragma once
// Test helpers around the simulated board: the writes it saw, and waiting for a condition.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/utility/Log.h"

namespace tiltor_test {

struct PinWrite {
    int pin;
    int value;
    std::chrono::steady_clock::time_point time;
};

/// Records every write to the board from its construction to its destruction.
class WriteRecorder {
public:
    explicit WriteRecorder(tiltor_driver::gpio::SimulatedBoard& board);
    ~WriteRecorder();
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;
    /// The writes recorded so far, in the order they happened.
    std::vector<PinWrite> writes() const;
    /// How many of them went to `pin`: cheap enough to poll while writes keep coming.
    size_t writes_to(int pin) const;

private:
    tiltor_driver::gpio::SimulatedBoard& board;
    mutable std::mutex mutex;
    std::vector<PinWrite> recorded;
    std::map<int, size_t> per_pin;
    int observer;
};

/// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

/// A simulated board without pin lines, whatever the environment says; its bus's lines go to
/// `log` (none: standard error).
std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> quiet_board(
    std::shared_ptr<tiltor_driver::utility::Log> log = nullptr);

}  // namespace tiltor_test

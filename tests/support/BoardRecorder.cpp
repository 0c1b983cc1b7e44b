/*
 * Collects a simulated board's pin writes through an observer and gives tests a polling wait and a
 * board with logging off; one mutex guards the records, so tests can read them while other threads
 * write.
 */
#include "support/BoardRecorder.h"

#include <thread>

namespace tiltor_test {

// The observer is registered last because members initialise in declaration order: a write
// arriving at once finds the mutex and containers built.
WriteRecorder::WriteRecorder(tiltor_driver::gpio::SimulatedBoard& board)
    : board(board), observer(board.add_write_observer([this](int pin, int value) {
          std::lock_guard<std::mutex> lock(mutex);
          recorded.push_back({pin, value, std::chrono::steady_clock::now()});
          ++per_pin[pin];
      })) {}

// Unregisters first, since the callback uses members about to be destroyed.
WriteRecorder::~WriteRecorder() { board.remove_write_observer(observer); }

std::vector<PinWrite> WriteRecorder::writes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

size_t WriteRecorder::writes_to(int pin) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = per_pin.find(pin);
    return found == per_pin.end() ? 0 : found->second;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout checks it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::shared_ptr<tiltor_driver::gpio::SimulatedBoard> quiet_board(
    std::shared_ptr<tiltor_driver::utility::Log> log) {
    auto board = std::make_shared<tiltor_driver::gpio::SimulatedBoard>(
        0, tiltor_driver::gpio::InterlockPins{}, std::move(log));
    board->set_logging(false);
    return board;
}

}  // namespace tiltor_test

#include "machine/SimulationCommands.h"

#include <algorithm>
#include <thread>

#include "machine/Values.h"

namespace tiltor_driver::machine {
namespace {

using gpio::SimulatedBoard;
using nlohmann::json;

// A press stays closed (and then open) this much past the switch's bounce time once the
// scanner has taken it, so that neither its release nor the next press counts as a bounce.
constexpr std::chrono::milliseconds PRESS_MARGIN(30);
// How long a press waits for the scanner to take a change: a stopped scanner takes none.
constexpr std::chrono::seconds PRESS_BOUND(5);

[[noreturn]] void no_control() {
    throw NotDone(Reply::Code::no_such_action, "No simulation control at this path");
}

SimulatedBoard& simulated(const MachineParts& parts) {
    if (!parts.simulated) {
        throw NotDone(Reply::Code::no_such_kind,
                      "No simulated board: this machine runs on real pins");
    }
    return *parts.simulated;
}

int switch_address(const std::string& text) {
    // MATRIX_SIZE is a count, so the highest address is one less; the pins below are bounded the
    // same way.
    return plain_number(text, SimulatedBoard::MATRIX_SIZE - 1, 2, "switch with address");
}

int pin_number(const std::string& text) {
    return plain_number(text, SimulatedBoard::PIN_COUNT - 1, 3, "pin");
}

int64_t nanoseconds(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

bool is_closed(const SimulatedBoard& board, int address) {
    const auto closed = board.closed_switches();
    return std::find(closed.begin(), closed.end(), address) != closed.end();
}

// Until the scanner has taken the switch as closed or open, or the bound has passed.
void wait_until_taken(input::InputDriver& input, uint8_t address, bool closed) {
    const auto deadline = std::chrono::steady_clock::now() + PRESS_BOUND;
    // Running out of time is not reported: the function just returns, and the press goes on to its
    // next step.
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& state : input.get_switches()) {
            if (state.address == address && state.closed == closed) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const char* mode(gpio::PinMode mode) { return mode == gpio::PinMode::output ? "output" : "input"; }

}  // namespace

json simulated_pins(const Command& command, const MachineParts& parts) {
    const SimulatedBoard& board = simulated(parts);
    if (!command.action.empty()) no_control();
    const auto all = board.pins();
    // Without an item the answer covers the pins the board lists, keyed by number as text because
    // JSON keys are strings.
    if (command.item.empty()) {
        json object = json::object();
        for (const auto& [pin, state] : all)
            object[std::to_string(pin)] = {{"mode", mode(state.mode)}, {"level", state.level}};
        return object;
    }
    const int pin = pin_number(command.item);
    const auto found = all.find(pin);
    // A pin the board does not list is no error: its mode is "none", and its level and last rise
    // are still given.
    return {{"mode", found == all.end() ? "none" : mode(found->second.mode)},
            {"level", board.level(pin)},
            {"rose_ns", nanoseconds(board.last_rise(pin))}};
}

json simulated_switches(const Command& command, const MachineParts& parts) {
    SimulatedBoard& board = simulated(parts);
    if (command.item.empty()) {
        if (!command.action.empty()) no_control();
        return {{"closed", board.closed_switches()}};
    }
    const std::string& action = command.action;
    if (!action.empty() && action != "close" && action != "open" && action != "press") {
        no_control();
    }
    const int address = switch_address(command.item);
    if (action == "press") {
        for (const auto& state : parts.drivers.input->get_switches()) {
            if (state.address == address) {
                press_switch(state, false, parts);
                return nullptr;
            }
        }
        throw NotDone(Reply::Code::no_such_item,
                      "No switch of the matrix document at address " + command.item);
    }
    if (command.action.empty()) {
        return {{"closed", is_closed(board, address)},
                {"changed_ns", nanoseconds(board.last_switch_change(address))}};
    }
    board.set_switch(address, command.action == "close");
    return nullptr;
}

json simulated_wires(const Command& command, const MachineParts& parts) {
    SimulatedBoard& board = simulated(parts);
    if (command.item.empty() || command.action.empty()) no_control();
    // The action holds the switch's address here, not a verb; "none" is passed to the board as -1.
    board.wire(pin_number(command.item),
               command.action == "none" ? -1 : switch_address(command.action));
    return nullptr;
}

json simulated_expanders(const Command& command, const MachineParts& parts) {
    SimulatedBoard& board = simulated(parts);
    if (command.item.empty()) no_control();
    const int address = plain_number(command.item, 127, 6, "expander");
    try {
        if (command.action == "reset" && command.value.empty()) {
            board.reset_expander(address);
        } else if ((command.action == "fail" || command.action == "hang") &&
                   !command.value.empty()) {
            // A duration past the longest names no control (a 404, as it always has been).
            const std::chrono::milliseconds duration(
                plain_number(command.value, 600000, 6, "duration", Reply::Code::no_such_action));
            if (command.action == "fail") {
                board.fail_expander(address, duration);
            } else {
                board.hang_expander(address, duration);
            }
        } else {
            no_control();
        }
    } catch (const std::out_of_range& error) {
        throw NotDone(Reply::Code::no_such_item, error.what());
    }
    return nullptr;
}

void press_switch(const input::SwitchState& target, bool toggle, const MachineParts& parts) {
    if (!parts.simulated) {
        throw NotDone(Reply::Code::no_such_action, "Switches are read, not driven, on this board");
    }
    SimulatedBoard& board = *parts.simulated;
    if (toggle) {
        board.set_switch(target.address, !is_closed(board, target.address));
        return;
    }
    // One press at a time, each change taken before the next: presses back to back, from one
    // client or several, are each one closure and one release.
    std::lock_guard<std::mutex> one_at_a_time(parts.presses);
    input::InputDriver& input = *parts.drivers.input;
    for (const bool closed : {true, false}) {
        board.set_switch(target.address, closed);
        wait_until_taken(input, target.address, closed);
        std::this_thread::sleep_for(target.bounce_time + PRESS_MARGIN);
    }
}

// Inputs are passed over even when high: with outputs 4 and 17 high and input 5 high the text is
// "4, 17".
std::string high_output_pins(const SimulatedBoard& board) {
    std::string list;
    for (const auto& [pin, state] : board.pins()) {
        if (state.mode == gpio::PinMode::output && state.level == 1) {
            list += (list.empty() ? "" : ", ") + std::to_string(pin);
        }
    }
    return list.empty() ? "none" : list;
}

}  // namespace tiltor_driver::machine

#pragma once
// The simulated board's controls as commands: its pins, its switches by matrix address, the
// wires from an output to a switch, and expander faults. On another board each names nothing.

#include <nlohmann/json.hpp>

#include "machine/MachineParts.h"
#include "tiltor/machine/Command.h"

namespace tiltor_driver::machine {

/// "simulated_pins": every pin, or one pin's mode, level and last rise.
nlohmann::json simulated_pins(const Command& command, const MachineParts& parts);
/// "simulated_switches": the closed ones, one's state and last change, or "close"/"open"/"press"
/// (a press as press_switch's, of the documents' switch at that address).
nlohmann::json simulated_switches(const Command& command, const MachineParts& parts);
/// "simulated_wires": pin `item` closes switch `value` while high ("none": no wire).
nlohmann::json simulated_wires(const Command& command, const MachineParts& parts);
/// "simulated_expanders": "reset" the expander at I2C address `item`, or "fail" it for `value`
/// milliseconds.
nlohmann::json simulated_expanders(const Command& command, const MachineParts& parts);
/// The switch toggled, or pressed: closed until the scanner has taken it and past its bounce
/// time, then opened the same way, so that presses back to back each give one closure and one
/// release. Blocks for the press (twice the bounce time and more); one press at a time.
void press_switch(const input::SwitchState& target, bool toggle, const MachineParts& parts);
/// "12, 14" or "none": the outputs left high, said at shutdown.
std::string high_output_pins(const gpio::SimulatedBoard& board);

}  // namespace tiltor_driver::machine

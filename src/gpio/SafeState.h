#pragma once
// The machine's safe state after the server ended, whatever ended it: every output it drove
// low, every expander's latches 0 and its pins inputs. A Pi keeps a dead process's outputs
// driven (Raspberry Pi OS) and an MCP23017 keeps its latches, even across a reboot of the Pi.

#include <string>
#include <vector>

#include "tiltor/gpio/Board.h"
#include "tiltor/gpio/Boards.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::gpio {

/// What a start of the server drove: written before anything is driven, read by the safe state.
struct OutputRecord {
    std::string board;      // "gpiod"
    std::string gpio_chip;  // as the board settings name it; empty: the Pi's pin controller
    int i2c_bus = 1;
    std::vector<int> outputs;  // the documents' pin numbers (the header's; expanders' below)
    std::vector<Expander> expanders;
    /// Every address tried though none is known: an address nobody answers at is no failure.
    bool every_address = false;
    /// Among the outputs: the pin wired to the expanders' RESET (low: every pin an input);
    /// -1: none.
    int expander_reset = -1;
};

/// The record of a machine's plan on the board the settings name.
OutputRecord output_record(const PinPlan& plan, const BoardSettings& settings);
/// Every MCP23017 address (0x20-0x27) on the settings' bus and no line of the Pi: for when
/// nothing says what was driven.
OutputRecord every_expander(const BoardSettings& settings);

struct SafeStateResult {
    size_t lines = 0;                   // the Pi's output lines driven low
    size_t expanders = 0;               // expanders whose latches are 0 and pins inputs
    std::vector<std::string> failures;  // one line each: what could not be reached and why
    std::vector<std::string> notes;     // what was not there to reach (a sweep's empty address)
};

/// Best effort, past every failure: each expander's latches 0, then its pins inputs, each tried
/// again a few times when it does not acknowledge; then each of the Pi's lines requested on its
/// own and driven low (the expanders' RESET among them: an expander that did not acknowledge
/// is then safe all the same). Starts no thread. A board whose outputs end with the process (the
/// simulated one) has nothing to do. What the devices say on the way goes to `log`.
SafeStateResult drive_safe_state(const OutputRecord& record, utility::Log& log);

}  // namespace tiltor_driver::gpio

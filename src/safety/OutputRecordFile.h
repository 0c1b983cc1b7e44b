#pragma once
// Where the safe state learns what to drive: the record the last start wrote, else the
// machine's documents, else every expander address on the bus.

#include <functional>
#include <string>
#include <vector>

#include "gpio/SafeState.h"

namespace tiltor_driver::safety {

/// Written whole or not at all (a new file renamed over the old). Throws std::runtime_error
/// naming the path.
void write_output_record(const std::string& path, const gpio::OutputRecord& record);
/// Throws std::runtime_error naming the path and what is wrong with it.
gpio::OutputRecord read_output_record(const std::string& path);

struct SafeStateTargets {
    gpio::OutputRecord record;
    std::string source;                 // "the record <path>", "the documents", ...
    std::vector<std::string> notes;     // why an earlier source was passed over
    std::vector<std::string> failures;  // what the safe state cannot know to reach
};

/// The record at `path`; where there is none or it cannot be read, the plan `documents`
/// returns (as the board the settings name takes it); where that throws too, every expander
/// address on the settings' bus, and no line of the Pi (a failure: they are not known).
SafeStateTargets safe_state_targets(const std::string& path,
                                    const std::function<gpio::PinPlan()>& documents,
                                    const gpio::BoardSettings& settings);

}  // namespace tiltor_driver::safety

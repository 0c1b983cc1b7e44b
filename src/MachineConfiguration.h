#pragma once
// The one way the drivers are built, whichever front door is used (get_InputDriver,
// get_OutputDriver, get_Drivers, machine::Machine): the documents read and checked together
// before anything is driven, then the board claims every pin, then the drivers are built.

#include <functional>
#include <istream>
#include <memory>
#include <optional>

#include "config/PinClaims.h"
#include "input/InputConfiguration.h"
#include "output/OutputConfiguration.h"
#include "tiltor/DriverFactory.h"

namespace tiltor_driver {

struct InputDocuments {
    std::istream& pins;
    std::istream& matrix;
};

struct OutputDocuments {
    std::istream& solenoids;
    std::istream& lamps;
    std::istream& sounds;
    std::istream& displays;
};

/// What a front door is given: one side's documents, or both sides'.
struct DocumentStreams {
    std::optional<InputDocuments> input;
    std::optional<OutputDocuments> output;
};

struct MachineConfiguration {
    /// None for a side without documents: it is not built.
    std::optional<output::OutputConfiguration> output;
    std::optional<input::InputConfiguration> input;
    /// Who uses each pin, to name the document when the board refuses one.
    config::PinClaims pins;
    /// Every pin the documents use.
    gpio::PinPlan plan;
};

/// What the documents say and every pin they use; their unknown keys said to `log`. Throws as
/// get_Drivers does.
MachineConfiguration read_machine(const DocumentStreams& documents, utility::Log& log);

/// The board the drivers are built on, asked for once the documents have been read and checked
/// (nothing is driven yet).
using BoardFor = std::function<std::shared_ptr<gpio::Board>(const MachineConfiguration&)>;

/// read_machine; then the board, which claims every pin (a matrix line on an expander the board
/// has been given already is refused first); then the output side and the input side, those
/// that have documents, which keep `log` and write to it. Throws as get_Drivers does; when it
/// throws, nothing has been driven.
Drivers build_machine(const DocumentStreams& documents, const input::ScanOptions& scan,
                      const BoardFor& board_for, const std::shared_ptr<utility::Log>& log);

}  // namespace tiltor_driver

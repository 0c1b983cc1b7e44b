#pragma once
// The machine's documents opened by name, each checked to hold JSON, so that an error always
// names its file.

#include <fstream>
#include <string>

#include "MachineConfiguration.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_driver::machine {

/// The file, open at its start; throws std::runtime_error "Configuration file <path> <why>"
/// unless it opens and holds a JSON value.
std::ifstream open_document(const std::string& path);

/// The six documents, each opened with open_document in the order they were always checked:
/// outputs, then inputs.
struct OpenDocuments {
    explicit OpenDocuments(const Documents& documents);
    DocumentStreams streams();

    std::ifstream lamps, solenoids, sounds, displays, pins, matrix;
};

/// The six documents read and checked (see read_machine), their unknown keys said to
/// driver.log and standard output (utility/DriverLog.h).
MachineConfiguration read_documents(const Documents& documents);

}  // namespace tiltor_driver::machine

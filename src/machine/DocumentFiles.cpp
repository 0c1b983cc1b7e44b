/*
 * Opens the six documents and parses each one in full merely to see that it is JSON, so that a
 * broken file is reported with its path before read_machine starts on any of them.
 */
#include "machine/DocumentFiles.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tiltor/utility/DriverLog.h"

namespace tiltor_driver::machine {

std::ifstream open_document(const std::string& path) {
    std::ifstream file(path);
    std::string problem;
    if (!file.is_open()) {
        // errno is read right after the failed opening, before another call can change it.
        problem = std::string("cannot be opened: ") + std::strerror(errno);
    } else {
        try {
            nlohmann::json document;
            file >> document;
            // Parsing has used up the first stream, so a second one is opened to begin at the
            // start.
            return std::ifstream(path);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    throw std::runtime_error("Configuration file " + path + " " + problem);
}

// Members are initialised in the order the struct declares them, whatever the order here, so the
// declaration decides which bad file is reported first.
OpenDocuments::OpenDocuments(const Documents& d)
    : lamps(open_document(d.lamps)),
      solenoids(open_document(d.solenoids)),
      sounds(open_document(d.sounds)),
      displays(open_document(d.displays)),
      pins(open_document(d.input_pins)),
      matrix(open_document(d.matrix)) {}

// Streams cannot be copied, so the result refers to the members and must not outlive this object.
DocumentStreams OpenDocuments::streams() {
    return {InputDocuments{pins, matrix}, OutputDocuments{solenoids, lamps, sounds, displays}};
}

MachineConfiguration read_documents(const Documents& documents) {
    OpenDocuments files(documents);
    utility::DriverLog log;
    return read_machine(files.streams(), log);
}

}  // namespace tiltor_driver::machine

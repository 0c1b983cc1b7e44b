#pragma once
// The small test machine of Documents.h, written to files as the machine opens them.

#include <string>

#include "support/Capture.h"
#include "support/Documents.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_test {

/// The documents written into `directory`, with that rule document.
inline tiltor_driver::machine::Documents write_documents(const TemporaryDirectory& directory,
                                                         const std::string& rules) {
    return {
        directory.write("pins.json", INPUT_PINS),     directory.write("matrix.json", MATRIX),
        directory.write("solenoids.json", SOLENOIDS), directory.write("lamps.json", LAMPS),
        directory.write("sounds.json", SOUNDS),       directory.write("displays.json", DISPLAYS),
        directory.write("rules.json", rules)};
}

}  // namespace tiltor_test

#pragma once
// The example machine's documents, for the benchmarks built with TILTOR_EXAMPLES_DIR.

#include <fstream>
#include <sstream>
#include <string>

#include "machine/Machine.h"

namespace bench {

/// The example machine's documents by name, its rule document as `rules` says.
inline tiltor_driver::machine::Documents example_documents(const std::string& rules) {
    const std::string examples = TILTOR_EXAMPLES_DIR;
    return {examples + "/input_config.json",
            examples + "/matrix_config.json",
            examples + "/solenoid_config.json",
            examples + "/lamp_config.json",
            examples + "/sound_config.json",
            examples + "/display_config.json",
            rules};
}

inline std::string example(const std::string& name) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace bench

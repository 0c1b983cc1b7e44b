#pragma once
// The example machine's documents, for the benchmarks built with TILTOR_EXAMPLES_DIR.

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string example(const std::string& name) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace bench

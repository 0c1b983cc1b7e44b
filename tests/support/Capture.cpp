/*
 * Splits captured text into lines and gives a test a scratch directory, which becomes the working
 * directory of the whole process until the object is destroyed.
 */
#include "support/Capture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tiltor_test {

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TemporaryDirectory::TemporaryDirectory() : previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tiltor-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    std::filesystem::current_path(directory);
}

TemporaryDirectory::~TemporaryDirectory() {
    // Error codes instead of exceptions, as a destructor must not throw.
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(directory, ignored);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& content) const {
    const std::string file = directory + "/" + name;
    std::ofstream(file) << content;
    return file;
}

// A missing file reads as an empty string.
std::string TemporaryDirectory::read(const std::string& name) const {
    std::ifstream file(directory + "/" + name);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace tiltor_test

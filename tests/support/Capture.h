#pragma once
// Helpers shared by the tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tiltor_test {

std::vector<std::string> split_lines(const std::string& text);

/// The lines written to standard output while `action` ran.
template <typename Action>
std::vector<std::string> stdout_lines(Action action) {
    testing::internal::CaptureStdout();
    action();
    return split_lines(testing::internal::GetCapturedStdout());
}

/// Makes a fresh directory, changes into it, and changes back and removes it when destroyed.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    /// Writes `content` to a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    const std::string& path() const { return directory; }

private:
    std::string directory;
    std::string previous;
};

}  // namespace tiltor_test

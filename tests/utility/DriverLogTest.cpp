#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "tiltor/utility/DriverLog.h"

using namespace tiltor_driver::utility;
using tiltor_test::stdout_lines;
using tiltor_test::TemporaryDirectory;

namespace {

// The sink given last, as a component is given it: the line's place leaves it out.
void log_each_level(Log& log) {
    TILTOR_LOG(log, info) << "info " << 1;
    TILTOR_LOG(log, warning) << "warning";
    TILTOR_LOG(log, error) << "error";
    TILTOR_LOG(log, debug) << "debug";
}

// "2026-12-14 06:01:02,123 [INFO] [void {anonymous}::log_each_level()] : info 1"
const std::regex LINE(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(\w+)\] \[void \{anonymous\}::log_each_level\(\)\] : (.*))");

std::vector<std::string> levels_and_messages(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, LINE))
            result.push_back(match[1].str() + " " + match[2].str());
    }
    return result;
}

}  // namespace

TEST(DriverLog, InfoWarningAndErrorReachStandardOutputAndTheLogFileDebugNowhere) {
    TemporaryDirectory directory;
    DriverLog log;
    auto printed = stdout_lines([&] { log_each_level(log); });
    const std::vector<std::string> expected = {"INFO info 1", "WARNING warning", "ERROR error"};
    EXPECT_EQ(levels_and_messages(printed), expected);
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(levels_and_messages(tiltor_test::split_lines(directory.read("driver.log"))),
              expected);
}

TEST(DriverLog, ASecondSinkAppendsToTheSameFile) {
    TemporaryDirectory directory;
    directory.write("driver.log", "earlier line\n");
    DriverLog first;
    stdout_lines([&] { TILTOR_LOG(first, info) << "first"; });
    DriverLog second;
    stdout_lines([&] { TILTOR_LOG(second, info) << "second"; });
    auto lines = tiltor_test::split_lines(directory.read("driver.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("] : first"), std::string::npos);
    EXPECT_NE(lines[2].find("] : second"), std::string::npos);
}

// A full driver.log becomes driver.log.1 (the older .2, …) and starts anew: the files never
// pass their size, and no more of them are kept than asked. With warnings only the lines of
// each command are not written.
TEST(DriverLog, TheLogFileRollsOverAtItsSizeAndWarningsOnlyLeavesCommandsOut) {
    TemporaryDirectory directory;
    {
        DriverLog log({false, 2000, 3});
        stdout_lines([&] {
            for (int i = 0; i < 200; ++i) TILTOR_LOG(log, info) << "line " << i;
        });
    }
    for (const char* name : {"driver.log", "driver.log.1", "driver.log.2"}) {
        EXPECT_LE(directory.read(name).size(), 2100u) << name;  // a line past the limit at most
        EXPECT_FALSE(directory.read(name).empty()) << name;
    }
    EXPECT_EQ(directory.read("driver.log.3"), "");
    EXPECT_NE(directory.read("driver.log").find("] : line 199"), std::string::npos);

    DriverLog warnings({true});
    const auto printed = stdout_lines([&] { log_each_level(warnings); });
    EXPECT_EQ(levels_and_messages(printed),
              (std::vector<std::string>{"WARNING warning", "ERROR error"}));
}

// Another user's driver.log (here a folder in its place, which root cannot write either): one
// warning line, however many sinks are made, and the lines still reach the terminal.
TEST(DriverLog, ALogFileThatCannotBeOpenedIsOneWarningLine) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory.path() + "/driver.log");
    testing::internal::CaptureStderr();
    DriverLog first;
    DriverLog log;
    const auto printed = stdout_lines([&] { log_each_level(log); });
    const auto said = tiltor_test::split_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("driver.log cannot be opened for writing"), std::string::npos)
        << said[0];
    EXPECT_EQ(levels_and_messages(printed).size(), 3u);
}

// A component given its sink as its constructor's last parameter keeps the place its lines
// always had.
TEST(LogLine, ThePlaceLeavesOutTheSinkGivenLast) {
    struct Case {
        const char* signature;
        const char* place;
    };
    const std::vector<Case> cases = {
        {"a::B::B(int, tiltor_driver::utility::Log&)", "a::B::B(int)"},
        {"a::B::B(tiltor_driver::utility::Log&)", "a::B::B()"},
        {"a::B::B(int, std::shared_ptr<tiltor_driver::utility::Log>)", "a::B::B(int)"},
        {"a::B<I>::B(int, tiltor_driver::utility::Log&) [with I = a::C]",
         "a::B<I>::B(int) [with I = a::C]"},
        {"void a::B::run()", "void a::B::run()"},
        {"a::B::B(tiltor_driver::utility::Log&, int)",
         "a::B::B(tiltor_driver::utility::Log&, int)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(place_of(c.signature), c.place);
    }
    tiltor_test::CapturingLog log;
    log_each_level(log);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].function, "void {anonymous}::log_each_level()");
    EXPECT_EQ(lines[3].severity, Severity::debug);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"info 1", "warning", "error", "debug"}));
}

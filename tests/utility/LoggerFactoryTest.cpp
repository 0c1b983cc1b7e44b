#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/Capture.h"
#include "tiltor/utility/LoggerFactory.h"

using namespace tiltor_driver::utility;
using tiltor_test::stdout_lines;
using tiltor_test::TemporaryDirectory;

namespace {

void log_each_level() {
    CLOG(INFO, OUTPUT_LOGGER) << "info " << 1;
    CLOG(WARNING, OUTPUT_LOGGER) << "warning";
    CLOG(ERROR, OUTPUT_LOGGER) << "error";
    CLOG(DEBUG, OUTPUT_LOGGER) << "debug";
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

TEST(LoggerFactory, InfoWarningAndErrorReachStandardOutputAndTheLogFileDebugNowhere) {
    TemporaryDirectory directory;
    LoggerFactory::CreateOutputLogger();
    auto printed = stdout_lines(log_each_level);
    const std::vector<std::string> expected = {"INFO info 1", "WARNING warning", "ERROR error"};
    EXPECT_EQ(levels_and_messages(printed), expected);
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(levels_and_messages(tiltor_test::split_lines(directory.read("driver.log"))),
              expected);
}

TEST(LoggerFactory, ConfiguringTwiceKeepsOneLoggerAppendingToTheSameFile) {
    TemporaryDirectory directory;
    directory.write("driver.log", "earlier line\n");
    LoggerFactory::CreateInputLogger();
    LoggerFactory::CreateOutputLogger();
    CLOG(INFO, DRIVER_LOGGER) << "first";
    LoggerFactory::CreateOutputLogger();
    CLOG(INFO, OUTPUT_LOGGER) << "second";
    auto lines = tiltor_test::split_lines(directory.read("driver.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("] : first"), std::string::npos);
    EXPECT_NE(lines[2].find("] : second"), std::string::npos);
    EXPECT_TRUE(el::Loggers::hasLogger(OUTPUT_LOGGER));
}

// A full driver.log becomes driver.log.1 (the older .2, …) and starts anew: the files never
// pass their size, and no more of them are kept than asked. At warning level the lines of
// each command are not written.
TEST(LoggerFactory, TheLogFileRollsOverAtItsSizeAndAWarningLevelLeavesCommandsOut) {
    TemporaryDirectory directory;
    LoggerFactory::set_file_limit(2000, 3);
    LoggerFactory::CreateOutputLogger();
    stdout_lines([] {
        for (int i = 0; i < 200; ++i) CLOG(INFO, OUTPUT_LOGGER) << "line " << i;
    });
    for (const char* name : {"driver.log", "driver.log.1", "driver.log.2"}) {
        EXPECT_LE(directory.read(name).size(), 2100u) << name;  // a line past the limit at most
        EXPECT_FALSE(directory.read(name).empty()) << name;
    }
    EXPECT_EQ(directory.read("driver.log.3"), "");
    EXPECT_NE(directory.read("driver.log").find("] : line 199"), std::string::npos);

    LoggerFactory::set_level(el::Level::Warning);
    LoggerFactory::CreateOutputLogger();
    const auto printed = stdout_lines(log_each_level);
    EXPECT_EQ(levels_and_messages(printed),
              (std::vector<std::string>{"WARNING warning", "ERROR error"}));
    LoggerFactory::set_level(el::Level::Info);  // as the other tests expect
    LoggerFactory::set_file_limit(2 * 1024 * 1024, 4);
    LoggerFactory::CreateOutputLogger();
}

// Another user's driver.log (here a folder in its place, which root cannot write either): one
// warning line, however often a logger is configured, and the lines still reach the terminal.
TEST(LoggerFactory, ALogFileThatCannotBeOpenedIsOneWarningLine) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory.path() + "/driver.log");
    testing::internal::CaptureStderr();
    LoggerFactory::CreateOutputLogger();
    LoggerFactory::CreateInputLogger();
    const auto printed = stdout_lines(log_each_level);
    const auto said = tiltor_test::split_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("driver.log cannot be opened for writing"), std::string::npos)
        << said[0];
    EXPECT_EQ(levels_and_messages(printed).size(), 3u);
}

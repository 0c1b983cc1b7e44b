// What an operator sees of the real server: its lines under the systemd journal and elsewhere,
// and where driver.log goes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "server/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const auto& line : lines)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

}  // namespace

// Under systemd: every line has its priority and no colour; driver.log goes to the logs
// directory, without priorities.
TEST(OperatorTest, UnderTheJournalEveryLineCarriesItsPriority) {
    ServerProcess server;
    const std::string logs = server.directory() + "/logs";
    std::filesystem::create_directory(logs);
    server.set_environment("JOURNAL_STREAM", "8:12345");
    server.set_environment("LOGS_DIRECTORY", logs);
    server.remove_file("driver.log");  // one a run in the example folder may have left
    server.start_and_wait({"--watchdog-milliseconds=100"});
    ASSERT_TRUE(server.wait_for_output("Watchdog: no command"));
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(), 0);

    const auto lines = lines_of(server.output());
    const std::regex journal_line("<[0-7]>[^\033]*");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, journal_line)) << line;
    EXPECT_TRUE(has_line(lines, "<6>Starting Tiltor-Server"));
    EXPECT_TRUE(has_line(lines, "<6>Parsing server_config.json"));
    EXPECT_TRUE(has_line(lines, "<6>Server running!"));
    EXPECT_TRUE(has_line(lines, "<4>Watchdog: no command for 100 ms"));
    EXPECT_TRUE(std::regex_search(server.output(), std::regex("<6>[0-9-]+ [0-9:,]+ \\[INFO\\]")))
        << "no driver line";

    std::ifstream driver_log(logs + "/driver.log");
    std::string first;
    ASSERT_TRUE(std::getline(driver_log, first)) << "no driver.log in the logs directory";
    EXPECT_TRUE(std::regex_search(first, std::regex("^[0-9-]+ [0-9:,]+ \\[INFO\\]"))) << first;
    EXPECT_FALSE(std::filesystem::exists(server.directory() + "/driver.log"));
}

TEST(OperatorTest, UnderTheJournalAFailedStartIsAnErrorLine) {
    ServerProcess server;
    server.set_environment("JOURNAL_STREAM", "8:12345");
    server.start({"--input-port=70000"});
    EXPECT_EQ(server.wait_for_exit(), 1);
    EXPECT_TRUE(
        has_line(lines_of(server.output()), "<3>command line: input-port 70000 is outside 1-65535"))
        << server.output();
}

// A line per pin operation, written by the scanner's thread, would stall it on the journal's
// pipe until the watchdog ends the service: under the journal they come only when asked for.
TEST(OperatorTest, PinLinesReachTheJournalOnlyWhenAskedFor) {
    struct Case {
        const char* journal_stream;
        const char* gpio_log;
        bool pin_lines;
    };
    for (const Case& c : std::vector<Case>{
             {"", "", true}, {"8:12345", "", false}, {"8:12345", "1", true}, {"", "0", false}}) {
        SCOPED_TRACE(std::string("JOURNAL_STREAM=") + c.journal_stream +
                     " TILTOR_GPIO_LOG=" + c.gpio_log);
        ServerProcess server;
        server.set_environment("JOURNAL_STREAM", c.journal_stream);
        server.set_environment("TILTOR_GPIO_LOG", c.gpio_log);
        server.start_and_wait();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait_for_exit(), 0);
        EXPECT_EQ(server.output().find("Writing pin") != std::string::npos, c.pin_lines);
    }
}

// Outside systemd the lines are as they always were: colours, no priorities, driver.log here.
TEST(OperatorTest, OutsideTheJournalLinesAreUnchanged) {
    ServerProcess server;
    server.start_and_wait();
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(), 0);
    const auto lines = lines_of(server.output());
    EXPECT_TRUE(has_line(lines, "\033[32mStarting Tiltor-Server ... \033[0m"));
    EXPECT_TRUE(has_line(lines, "Server running!"));
    EXPECT_FALSE(has_line(lines, "<6>"));
    EXPECT_TRUE(std::filesystem::exists(server.directory() + "/driver.log"));
}

// After a clean end no socket file is left: a client can tell "stopped" from "wrong directory".
TEST(OperatorTest, SocketFilesAreRemovedWhenTheServerEnds) {
    ServerProcess server;
    server.start_and_wait();
    ASSERT_TRUE(std::filesystem::exists(server.output_socket()));
    ASSERT_TRUE(std::filesystem::exists(server.simulation_socket()));
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(server.output_socket()));
    EXPECT_FALSE(std::filesystem::exists(server.simulation_socket()));
}

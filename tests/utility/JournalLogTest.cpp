/*
 * Checks the journal sink from two sides: threads sharing one sink over an in-memory stream must
 * not mix their lines, and each severity must map to its syslog number.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/Capture.h"
#include "tiltor/utility/JournalLog.h"

using tiltor_driver::utility::JournalLog;
using tiltor_driver::utility::Severity;

// Outside the journal a line is its text, whole, with its newline, whichever thread writes it.
TEST(JournalLog, LinesOfSeveralThreadsStayWhole) {
    std::ostringstream out;
    JournalLog log(out);
    constexpr int THREADS = 4, LINES = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i)
                TILTOR_LOG(log, warning) << "writer " << t << " line " << i << " of its own";
        });
    }
    // The stream is read only after every writer has finished.
    for (auto& writer : writers) writer.join();
    const auto lines = tiltor_test::split_lines(out.str());
    ASSERT_EQ(lines.size(), size_t(THREADS * LINES));
    // A search from position 0 alone means the line must start with "writer ". With the count of
    // 800, a line broken by another thread's text would show up in one of the checks.
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("writer ", 0), 0u) << line;
        EXPECT_NE(line.find(" of its own"), std::string::npos) << line;
    }
}

// Under the journal each severity carries its syslog priority.
TEST(JournalLog, EachSeverityHasItsSyslogPriority) {
    const std::vector<std::pair<Severity, int>> cases = {
        {Severity::critical, 2}, {Severity::error, 3}, {Severity::warning, 4},
        {Severity::notice, 5},   {Severity::info, 6},  {Severity::debug, 7},
    };
    for (const auto& [severity, priority] : cases) {
        SCOPED_TRACE(priority);
        EXPECT_EQ(JournalLog::priority(severity), priority);
    }
}

/*
 * Builds an input driver over a simulated board and checks how its scanner thread is scheduled and
 * paced. The fixture gives the driver its board and log, and the tests watch both: reads of pin 7
 * show that scanning goes on, log lines show a refused priority. What the kernel really granted is
 * read from /proc, independently of what the driver reports.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/Documents.h"
#include "support/RecordingHandler.h"
#include "tiltor/DriverFactory.h"

using namespace tiltor_driver;
using tiltor_test::wait_until;

namespace {

struct Scheduling {
    int policy;
    int priority;
};

// The scheduling of every thread of this process, from /proc.
std::vector<Scheduling> thread_scheduling() {
    std::vector<Scheduling> all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself hold spaces or a ')', so the split
        // starts after the last ')' and the space behind it.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        // Two placeholders stand for the fields cut off, so index n holds field n + 1 of the stat
        // line: priority at 39, policy at 40.
        std::vector<std::string> values{"pid", "comm"};
        for (std::string field; fields >> field;) values.push_back(field);
        if (values.size() > 41) all.push_back({std::stoi(values[40]), std::stoi(values[39])});
    }
    return all;
}

// Whether this process may give a thread real-time priority at all.
bool realtime_permitted() {
    int error = 0;
    // Tried on a thread of its own, so that a granted priority ends with it and the test's thread
    // keeps its scheduling.
    std::thread probe([&] {
        sched_param parameters{};
        parameters.sched_priority = 1;
        error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    });
    probe.join();
    return error == 0;
}

class ScanSchedulingTest : public testing::Test {
protected:
    std::shared_ptr<input::InputDriver> build(const input::ScanOptions& options) {
        std::istringstream pins(tiltor_test::INPUT_PINS), matrix(tiltor_test::MATRIX);
        return get_InputDriver(pins, matrix, options, board, log);
    }

    bool scanned_after_start() {
        // Counted from this call on, so reads made earlier prove nothing: from 100, the count must
        // reach 141.
        const uint64_t start = board->read_count(7);
        return wait_until([&] { return board->read_count(7) > start + 40; });
    }
    const std::shared_ptr<gpio::SimulatedBoard> board = tiltor_test::quiet_board();
    const std::shared_ptr<tiltor_test::CapturingLog> log =
        std::make_shared<tiltor_test::CapturingLog>();
};

}  // namespace

TEST_F(ScanSchedulingTest, ScannerGetsTheRealTimePriorityWhenPermitted) {
    auto driver = build({std::chrono::microseconds(0), 7, -1, std::chrono::microseconds(500)});
    ASSERT_TRUE(scanned_after_start());
    const auto threads = thread_scheduling();
    // Policy and priority must match on the same thread.
    const bool found = std::any_of(threads.begin(), threads.end(), [&](const Scheduling& s) {
        return s.policy == SCHED_FIFO && s.priority == 7;
    });
    const bool warned = log->count("Scanner: real-time priority 7 refused") > 0;
    if (realtime_permitted()) {
        EXPECT_TRUE(found);
        EXPECT_FALSE(warned);
    } else {
        EXPECT_FALSE(found);
        EXPECT_TRUE(warned);
    }
}

// A priority the system refuses (100 is beyond SCHED_FIFO's range everywhere) is a warning;
// the scanner runs on and events are delivered.
TEST_F(ScanSchedulingTest, RefusalIsAWarningNotAFailure) {
    auto driver = build({std::chrono::microseconds(0), 100, -1, std::chrono::microseconds(500)});
    tiltor_test::RecordingHandler handler(driver);
    board->set_switch(12, true);
    EXPECT_EQ(handler.wait_for(1).size(), 1u);
    // Exactly one, and fatal otherwise: without such a line the loop below would check nothing and
    // pass.
    ASSERT_EQ(log->count("Scanner: real-time priority 100 refused"), 1u);
    for (const auto& line : log->lines()) {
        if (line.text.find("refused") != std::string::npos) {
            EXPECT_EQ(line.severity, tiltor_driver::utility::Severity::warning);
        }
    }
}

// The scanner is paced: never more passes than periods went by (a late pass restarts the
// timetable, which may add one each), and the statistics count them.
TEST_F(ScanSchedulingTest, ThePassesKeepToTheScanPeriod) {
    input::ScanOptions options;
    options.period = std::chrono::microseconds(2000);
    // Taken before the driver exists, and the elapsed time after the statistics, so the interval
    // covers every pass counted.
    const auto started = std::chrono::steady_clock::now();
    auto driver = build(options);
    ASSERT_TRUE(scanned_after_start());
    const auto statistics = driver->get_scan_statistics();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(statistics.period, std::chrono::microseconds(2000));
    EXPECT_GT(statistics.passes, 0u);
    // The division drops a part period: 21 ms at 2 ms gives 10, so with one late pass up to 13
    // passes are accepted.
    EXPECT_LE(statistics.passes,
              static_cast<uint64_t>(elapsed / options.period) + statistics.late_passes + 2);
}

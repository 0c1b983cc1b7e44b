// The thread plan is one table, and the README's thread table says the same.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tiltor/utility/RealTime.h"

using tiltor_driver::utility::ThreadPlan;
namespace threads = tiltor_driver::utility::threads;

namespace {

struct Row {
    std::string name;
    int below_scanner;
    std::string owner;
    bool operator==(const Row& other) const {
        return name == other.name && below_scanner == other.below_scanner && owner == other.owner;
    }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name << " " << row.below_scanner << " " << row.owner;
}

std::string unquoted(const std::string& cell) {
    return cell.size() > 2 && cell.front() == '`' && cell.back() == '`'
               ? cell.substr(1, cell.size() - 2)
               : cell;
}

// "`scan-priority`", "scanner − N" or "ordinary".
int steps_below(const std::string& cell) {
    if (cell == "`scan-priority`") return 0;
    if (cell == "ordinary") return ThreadPlan::ORDINARY;
    const std::string prefix = "scanner − ";
    if (cell.rfind(prefix, 0) != 0) throw std::invalid_argument("priority: " + cell);
    return std::stoi(cell.substr(prefix.size()));
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> found;
    std::istringstream columns(line.substr(1));
    for (std::string cell; std::getline(columns, cell, '|');) {
        const auto first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        found.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return found;
}

// The rows of the table headed "| thread | priority | owner | …".
std::vector<Row> readme_rows() {
    std::ifstream readme(TILTOR_README);
    std::vector<Row> rows;
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| thread | priority | owner |", 0) == 0) {
            in_table = true;
            std::getline(readme, line);  // the rule under the heading
            continue;
        }
        if (!in_table) continue;
        if (line.empty() || line[0] != '|') break;
        const auto row = cells(line);
        rows.push_back({unquoted(row.at(0)), steps_below(row.at(1)), unquoted(row.at(2))});
    }
    return rows;
}

}  // namespace

TEST(ThreadPlan, TheReadmesThreadTableIsThePlan) {
    std::vector<Row> plan;
    for (const auto& thread : threads::ALL)
        plan.push_back({thread.name, thread.below_scanner, thread.owner});
    EXPECT_EQ(readme_rows(), plan);
}

// The kernel keeps a name of 15 characters or none at all.
TEST(ThreadPlan, EveryThreadGetsItsNameAndNoNameIsTwice) {
    std::set<std::string> names;
    for (const auto& thread : threads::ALL) {
        SCOPED_TRACE(thread.name);
        EXPECT_TRUE(names.insert(thread.name).second);
        char given[16] = "";
        std::thread([&] {
            tiltor_driver::utility::name_this_thread(thread);
            pthread_getname_np(pthread_self(), given, sizeof given);
        }).join();
        EXPECT_STREQ(given, thread.name);
    }
}

// A network loop level with the delivery would take a core from the way to the clients it
// writes for; the heartbeat errs towards the coils off, below everything that drives them.
TEST(ThreadPlan, PrioritiesKeepTheOrderOnTheWayFromASwitch) {
    struct Case {
        ThreadPlan thread;
        int scan_priority, priority;
    };
    const std::vector<Case> cases = {
        {threads::SCANNER, 50, 50}, {threads::BUS_OWNER, 50, 49}, {threads::DELIVERY, 50, 48},
        {threads::NETWORK, 50, 47}, {threads::HEARTBEAT, 50, 46}, {threads::LISY_COMMANDS, 50, 0},
        {threads::BUS_OWNER, 0, 0}, {threads::PULSE_TIMER, 2, 0}, {threads::DISPLAY_REFRESH, 4, 1},
        {threads::SYSTEMD, 99, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.thread.name) + " under " + std::to_string(c.scan_priority));
        EXPECT_EQ(c.thread.priority(c.scan_priority), c.priority);
    }
}

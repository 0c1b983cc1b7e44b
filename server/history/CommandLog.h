#pragma once
// The last commands the server answered, from the command socket and the panel alike, for the
// panel's list. Thread-safe.

#include <Poco/Net/HTTPRequestHandler.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tiltor_driver::server::history {

struct LoggedCommand {
    std::string time;  // local wall-clock time, HH:MM:SS.mmm
    std::string path;
    int status;
};

class CommandLog {
public:
    static constexpr size_t KEPT = 50;

    void record(const std::string& path, int status);
    /// Newest first.
    std::deque<LoggedCommand> get() const;

    /// `handler`, recording each request it answers here (owns `handler`).
    Poco::Net::HTTPRequestHandler* recording(Poco::Net::HTTPRequestHandler* handler);

private:
    mutable std::mutex mutex;
    std::deque<LoggedCommand> commands;
};

/// "HH:MM:SS.mmm" of `when`, local time.
std::string local_time(std::chrono::system_clock::time_point when);

}  // namespace tiltor_driver::server::history

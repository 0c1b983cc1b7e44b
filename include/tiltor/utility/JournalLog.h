#pragma once
// A sink of whole lines on a stream (standard error, say), each under the systemd journal with
// its syslog priority and no colours (utility/Journal.h); the function is not shown. Thread-safe:
// one write per line, so lines of several threads do not interleave. Header-only: the boards,
// the driver and the server all use it.

#include <syslog.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>

#include "tiltor/utility/Journal.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::utility {

class JournalLog final : public Log {
public:
    /// Writes to `out`, which must outlive it.
    explicit JournalLog(std::ostream& out) : out(out) {}

    void write(Severity severity, const std::string&, const std::string& text) override {
        const std::string whole = journal::line(priority(severity), text) + "\n";
        std::lock_guard<std::mutex> lock(mutex);
        out << whole << std::flush;
    }

    static int priority(Severity severity) {
        switch (severity) {
            case Severity::critical:
                return LOG_CRIT;
            case Severity::error:
                return LOG_ERR;
            case Severity::warning:
                return LOG_WARNING;
            case Severity::notice:
                return LOG_NOTICE;
            case Severity::info:
                return LOG_INFO;
            default:
                return LOG_DEBUG;
        }
    }

private:
    std::ostream& out;
    std::mutex mutex;
};

/// `given`, or where none was given a JournalLog on standard error: where the boards' and the
/// pulse timer's lines go unless their owner hands them a sink.
inline std::shared_ptr<Log> given_or_standard_error(std::shared_ptr<Log> given) {
    return given ? std::move(given) : std::make_shared<JournalLog>(std::cerr);
}

}  // namespace tiltor_driver::utility

#pragma once
// The driver's lines as they have always been: "%datetime [%level] [%func] : %msg" appended to
// file() and written to standard output (under the systemd journal with their syslog priority
// and no colours), through easylogging++, which only this sink's source includes. Debug lines
// and, when asked, info lines are written nowhere. Thread-safe. The logging library keeps its
// loggers process-wide: every DriverLog writes through the same one, configured by the newest.

#include <cstddef>
#include <string>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::utility {

struct DriverLogSettings {
    /// Only warnings and errors (no line per command).
    bool warnings_only = false;
    /// file() grows to this size at most (0: no limit), then becomes file().1 (the older ones
    /// .2, … up to `files` - 1 of them, the oldest removed) and starts anew. Default 2 MiB and
    /// 4 files: 8 MiB at most, kind to an SD card.
    size_t file_bytes = 2 * 1024 * 1024;
    int files = 4;
};

class DriverLog final : public Log {
public:
    /// Opens file() for appending; one warning line on standard error when it cannot, and the
    /// lines then reach standard output only.
    explicit DriverLog(const DriverLogSettings& settings = {});

    void write(Severity severity, const std::string& function, const std::string& text) override;

    /// "driver.log" in the working directory, or in $LOGS_DIRECTORY when systemd gives the
    /// service a logs directory.
    static std::string file();
};

}  // namespace tiltor_driver::utility

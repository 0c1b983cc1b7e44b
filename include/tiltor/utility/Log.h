#pragma once
// Where the driver's and the server's lines go. A component is given a Log when it is built and
// writes through TILTOR_LOG; the sink decides what a line looks like and where it is kept
// (utility/DriverLog.h: driver.log and standard output; utility/JournalLog.h: journal lines on a
// stream; a test's capturing sink). Nothing here is process-wide.

#include <initializer_list>
#include <sstream>
#include <string>

namespace tiltor_driver::utility {

enum class Severity { debug, info, notice, warning, error, critical };

class Log {
public:
    virtual ~Log() = default;
    /// One line of `text` from `function` (see place_of), which driver.log shows. Thread-safe;
    /// throws nothing.
    virtual void write(Severity severity, const std::string& function, const std::string& text) = 0;
};

/// The writer's signature (__PRETTY_FUNCTION__) without the Log it was given as its last
/// parameter: a line keeps its place when a component is handed its log.
inline std::string place_of(const char* signature) {
    std::string place(signature);
    for (const char* given :
         {"tiltor_driver::utility::Log&)", "std::shared_ptr<tiltor_driver::utility::Log>)"}) {
        size_t at = place.find(given);
        if (at == std::string::npos) continue;
        size_t length = std::string(given).size() - 1;
        if (at >= 2 && place.compare(at - 2, 2, ", ") == 0) {
            at -= 2;
            length += 2;
        }
        return place.erase(at, length);
    }
    return place;
}

/// A sink that keeps nothing, for lines nobody is to read.
class SilentLog final : public Log {
public:
    void write(Severity, const std::string&, const std::string&) override {}
};

/// One line gathered by <<, written when the statement ends.
class LogLine {
public:
    LogLine(Log& log, Severity severity, const char* function)
        : log(log), severity(severity), function(function) {}
    ~LogLine() { log.write(severity, place_of(function), text.str()); }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class Value>
    LogLine& operator<<(const Value& value) {
        text << value;
        return *this;
    }

private:
    Log& log;
    const Severity severity;
    const char* const function;
    std::ostringstream text;
};

}  // namespace tiltor_driver::utility

/// TILTOR_LOG(log, warning) << "text " << value; writes one line to `log` from this function.
#define TILTOR_LOG(log, severity)                                                          \
    ::tiltor_driver::utility::LogLine((log), ::tiltor_driver::utility::Severity::severity, \
                                      __PRETTY_FUNCTION__)

#include "tiltor/utility/DriverLog.h"

#include <easylogging++.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "tiltor/utility/Journal.h"

// The logging library's process-wide storage travels with the driver library.
INITIALIZE_EASYLOGGINGPP

namespace tiltor_driver::utility {
namespace {

constexpr const char* LOGGER = "driver_logger";
constexpr const char* LINE_FORMAT = "%datetime [%level] [%func] : %msg";

// The library calls its roll-over callback without a context: the newest sink's count.
std::atomic<int> files_kept{4};

// A log file that cannot be opened (another user's, a folder the server may not write) is said
// once, however many sinks would write it; the lines still reach standard output.
bool log_file_opens(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> said;
    if (std::ofstream(path, std::ios::app).is_open()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(std::filesystem::absolute(path).string()).second) {
        std::cerr << journal::line(LOG_WARNING,
                                   path + " cannot be opened for writing (" + std::strerror(errno) +
                                       "): the driver's lines go to standard output only; run "
                                       "the server in a folder it may write to")
                  << std::endl;
    }
    return false;
}

// driver.log is full: it becomes driver.log.1, .1 becomes .2, and the oldest goes.
void roll(const char* name, size_t) {
    const std::string file(name);
    const int files = files_kept;
    std::remove((file + "." + std::to_string(files - 1)).c_str());
    for (int n = files - 2; n >= 1; --n) {
        std::rename((file + "." + std::to_string(n)).c_str(),
                    (file + "." + std::to_string(n + 1)).c_str());
    }
    if (files > 1) std::rename(name, (file + ".1").c_str());
}

int syslog_priority(el::Level level) {
    switch (level) {
        case el::Level::Error:
            return LOG_ERR;
        case el::Level::Warning:
            return LOG_WARNING;
        case el::Level::Debug:
            return LOG_DEBUG;
        default:
            return LOG_INFO;
    }
}

// The library's levels know no notice and abort at a fatal line: those are info and error here.
el::Level level_of(Severity severity) {
    switch (severity) {
        case Severity::critical:
        case Severity::error:
            return el::Level::Error;
        case Severity::warning:
            return el::Level::Warning;
        case Severity::debug:
            return el::Level::Debug;
        default:
            return el::Level::Info;
    }
}

// Under the journal the driver's lines reach standard output through here, each with its
// priority; driver.log keeps the plain lines (one format serves both).
class JournalLines : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* message = data->logMessage();
        el::Logger* logger = message->logger();
        if (logger->id() != LOGGER) return;
        // The levels shown are those written to the file (see configuration).
        if (!logger->typedConfigurations()->toFile(message->level())) return;
        const std::string text = logger->logBuilder()->build(message, false);
        std::cout << journal::line(syslog_priority(message->level()), text) + "\n" << std::flush;
    }
};

// `level`, warnings and errors go to standard output and to the file; every other level nowhere.
el::Configurations configuration(el::Level level, size_t file_bytes) {
    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    const bool to_file = log_file_opens(DriverLog::file());
    // Warnings and errors are shown too: otherwise a corrupted configuration would end the
    // process with status 1 and no word of why.
    for (el::Level visible : {level, el::Level::Warning, el::Level::Error}) {
        config.set(visible, el::ConfigurationType::ToStandardOutput,
                   journal::active() ? "false" : "true");
        config.set(visible, el::ConfigurationType::ToFile, to_file ? "true" : "false");
        // The library keeps one stream per file name: a relative name made in another working
        // directory would write on in the old file.
        config.set(visible, el::ConfigurationType::Filename,
                   std::filesystem::absolute(DriverLog::file()).string());
        config.set(visible, el::ConfigurationType::Format, LINE_FORMAT);
        config.set(visible, el::ConfigurationType::MaxLogFileSize, std::to_string(file_bytes));
    }
    return config;
}

}  // namespace

DriverLog::DriverLog(const DriverLogSettings& settings) {
    files_kept = settings.files;
    if (journal::active()) el::Helpers::installLogDispatchCallback<JournalLines>("journal");
    // Checked at every line, so the file never grows past its size.
    el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
    el::Helpers::installPreRollOutCallback(roll);
    el::Loggers::getLogger(LOGGER, true);
    el::Loggers::reconfigureLogger(
        LOGGER, configuration(settings.warnings_only ? el::Level::Warning : el::Level::Info,
                              settings.file_bytes));
}

void DriverLog::write(Severity severity, const std::string& function, const std::string& text) {
    // The file and line are not in the format; the function is.
    el::base::Writer(level_of(severity), __FILE__, __LINE__, function.c_str()).construct(1, LOGGER)
        << text;
}

std::string DriverLog::file() {
    // systemd's LogsDirectory= (a list separated by colons; the first is ours).
    const char* directory = std::getenv("LOGS_DIRECTORY");
    if (directory == nullptr || *directory == '\0') return "driver.log";
    const std::string first = std::string(directory).substr(0, std::string(directory).find(':'));
    return first + "/driver.log";
}

}  // namespace tiltor_driver::utility

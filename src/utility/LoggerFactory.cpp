#include "tiltor/utility/LoggerFactory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tiltor/utility/Journal.h"

// The logging library's process-wide storage travels with the driver library.
INITIALIZE_EASYLOGGINGPP

namespace tiltor_driver::utility::LoggerFactory {
namespace {

constexpr const char* LINE_FORMAT = "%datetime [%level] [%func] : %msg";

// What the server's settings chose; read when a driver is built (before its threads start).
struct Settings {
    el::Level level = el::Level::Info;
    size_t file_bytes = 2 * 1024 * 1024;
    int files = 4;
    bool unwritable_file_said = false;
} settings;

// A log file that cannot be opened (another user's, a folder the server may not write) is said
// once; the lines still reach standard output.
bool log_file_opens(const std::string& path) {
    if (std::ofstream(path, std::ios::app).is_open()) return true;
    if (!settings.unwritable_file_said) {
        settings.unwritable_file_said = true;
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
    std::remove((file + "." + std::to_string(settings.files - 1)).c_str());
    for (int n = settings.files - 2; n >= 1; --n) {
        std::rename((file + "." + std::to_string(n)).c_str(),
                    (file + "." + std::to_string(n + 1)).c_str());
    }
    if (settings.files > 1) std::rename(name, (file + ".1").c_str());
}

int syslog_priority(el::Level level) {
    switch (level) {
        case el::Level::Fatal:
            return LOG_CRIT;
        case el::Level::Error:
            return LOG_ERR;
        case el::Level::Warning:
            return LOG_WARNING;
        case el::Level::Debug:
        case el::Level::Trace:
        case el::Level::Verbose:
            return LOG_DEBUG;
        default:
            return LOG_INFO;
    }
}

// Under the journal the driver's lines reach standard output through here, each with its
// priority; driver.log keeps the plain lines (one format serves both in the library).
class JournalLines : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* message = data->logMessage();
        el::Logger* logger = message->logger();
        if (logger->id() != DRIVER_LOGGER && logger->id() != OUTPUT_LOGGER) return;
        // The levels shown are those written to the file (see createConfig).
        if (!logger->typedConfigurations()->toFile(message->level())) return;
        const std::string text = logger->logBuilder()->build(message, false);
        std::cout << journal::line(syslog_priority(message->level()), text) + "\n" << std::flush;
    }
};

void configure(const char* logger_id, el::Level level) {
    if (journal::active()) el::Helpers::installLogDispatchCallback<JournalLines>("journal");
    el::Loggers::getLogger(logger_id, true);
    el::Loggers::reconfigureLogger(logger_id, createConfig(level));
}

}  // namespace

void CreateInputLogger() { configure(DRIVER_LOGGER, settings.level); }

void CreateOutputLogger() { configure(OUTPUT_LOGGER, settings.level); }

void set_level(el::Level level) { settings.level = level; }

void set_file_limit(size_t bytes, int files) {
    settings.file_bytes = bytes;
    settings.files = files;
}

std::string log_file() {
    // systemd's LogsDirectory= (a list separated by colons; the first is ours).
    const char* directory = std::getenv("LOGS_DIRECTORY");
    if (directory == nullptr || *directory == '\0') return "driver.log";
    const std::string first = std::string(directory).substr(0, std::string(directory).find(':'));
    return first + "/driver.log";
}

el::Configurations createConfig(el::Level level) {
    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    const bool to_file = log_file_opens(log_file());
    // Warnings and errors are shown too: otherwise a corrupted configuration would end the
    // process with status 1 and no word of why.
    for (el::Level visible : {level, el::Level::Warning, el::Level::Error}) {
        config.set(visible, el::ConfigurationType::ToStandardOutput,
                   journal::active() ? "false" : "true");
        config.set(visible, el::ConfigurationType::ToFile, to_file ? "true" : "false");
        config.set(visible, el::ConfigurationType::Filename, log_file());
        config.set(visible, el::ConfigurationType::Format, LINE_FORMAT);
        config.set(visible, el::ConfigurationType::MaxLogFileSize,
                   std::to_string(settings.file_bytes));
    }
    // Checked at every line, so the file never grows past its size.
    el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
    el::Helpers::installPreRollOutCallback(roll);
    return config;
}

}  // namespace tiltor_driver::utility::LoggerFactory

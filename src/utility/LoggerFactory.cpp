#include "utility/LoggerFactory.h"

#include <cstdlib>
#include <iostream>

#include "utility/Journal.h"

// The logging library's process-wide storage travels with the driver library.
INITIALIZE_EASYLOGGINGPP

namespace tiltor_driver::utility::LoggerFactory {
namespace {

constexpr const char* LINE_FORMAT = "%datetime [%level] [%func] : %msg";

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

void CreateInputLogger(el::Level level) { configure(DRIVER_LOGGER, level); }

void CreateOutputLogger(el::Level level) { configure(OUTPUT_LOGGER, level); }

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
    // Warnings and errors are shown too: otherwise a corrupted configuration would end the
    // process with status 1 and no word of why.
    for (el::Level visible : {level, el::Level::Warning, el::Level::Error}) {
        config.set(visible, el::ConfigurationType::ToStandardOutput,
                   journal::active() ? "false" : "true");
        config.set(visible, el::ConfigurationType::ToFile, "true");
        config.set(visible, el::ConfigurationType::Filename, log_file());
        config.set(visible, el::ConfigurationType::Format, LINE_FORMAT);
    }
    return config;
}

}  // namespace tiltor_driver::utility::LoggerFactory

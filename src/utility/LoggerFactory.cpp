#include "utility/LoggerFactory.h"

// The logging library's process-wide storage travels with the driver library.
INITIALIZE_EASYLOGGINGPP

namespace tiltor_driver::utility::LoggerFactory {
namespace {

constexpr const char* LINE_FORMAT = "%datetime [%level] [%func] : %msg";

void configure(const char* logger_id, el::Level level) {
    el::Loggers::getLogger(logger_id, true);
    el::Loggers::reconfigureLogger(logger_id, createConfig(level));
}

}  // namespace

void CreateInputLogger(el::Level level) { configure(DRIVER_LOGGER, level); }

void CreateOutputLogger(el::Level level) { configure(OUTPUT_LOGGER, level); }

el::Configurations createConfig(el::Level level) {
    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    // Warnings and errors are shown too: otherwise a corrupted configuration would end the
    // process with status 1 and no word of why.
    for (el::Level visible : {level, el::Level::Warning, el::Level::Error}) {
        config.set(visible, el::ConfigurationType::ToStandardOutput, "true");
        config.set(visible, el::ConfigurationType::ToFile, "true");
        config.set(visible, el::ConfigurationType::Filename, "driver.log");
        config.set(visible, el::ConfigurationType::Format, LINE_FORMAT);
    }
    return config;
}

}  // namespace tiltor_driver::utility::LoggerFactory

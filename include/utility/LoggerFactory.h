#pragma once
// Creates and configures the driver's two easylogging++ loggers. Called on the thread that
// builds a driver, before that driver's threads start; takes no lock of its own.

#include <easylogging++.h>

#include <string>

namespace tiltor_driver::utility {

constexpr const char* DRIVER_LOGGER = "driver_logger";
constexpr const char* OUTPUT_LOGGER = "output_logger";

namespace LoggerFactory {

/// Registers "driver_logger" if needed and (re)configures it with createConfig(level).
void CreateInputLogger(el::Level level);
/// Registers "output_logger" if needed and (re)configures it with createConfig(level).
void CreateOutputLogger(el::Level level);
/// `level`, warnings and errors go to standard output and are appended to log_file() as
/// "%datetime [%level] [%func] : %msg"; every other level is written nowhere. Under the systemd
/// journal the standard output lines carry their syslog priority and no colours.
el::Configurations createConfig(el::Level level);

/// "driver.log" in the working directory, or in $LOGS_DIRECTORY when systemd gives the service
/// a logs directory.
std::string log_file();

}  // namespace LoggerFactory
}  // namespace tiltor_driver::utility

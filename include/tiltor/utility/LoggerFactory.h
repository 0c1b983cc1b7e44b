#pragma once
// Creates and configures the driver's two easylogging++ loggers. Called on the thread that
// builds a driver, before that driver's threads start; takes no lock of its own.

#include <easylogging++.h>

#include <string>

namespace tiltor_driver::utility {

constexpr const char* DRIVER_LOGGER = "driver_logger";
constexpr const char* OUTPUT_LOGGER = "output_logger";

namespace LoggerFactory {

/// Registers "driver_logger" if needed and (re)configures it with createConfig at the level
/// set_level chose.
void CreateInputLogger();
/// The same for "output_logger".
void CreateOutputLogger();
/// From the next driver built on: the level of the lines written besides warnings and errors
/// (Info, the default, writes a line per command; Warning only what went wrong).
void set_level(el::Level level);
/// From the next driver built on: log_file() grows to `bytes` at most (0: no limit), then
/// becomes log_file().1 (the older ones .2, … up to `files` - 1 of them, the oldest removed)
/// and starts anew. Default 2 MiB and 4 files: 8 MiB at most, kind to an SD card.
void set_file_limit(size_t bytes, int files);
/// `level`, warnings and errors go to standard output and are appended to log_file() as
/// "%datetime [%level] [%func] : %msg"; every other level is written nowhere. Under the systemd
/// journal the standard output lines carry their syslog priority and no colours.
el::Configurations createConfig(el::Level level);

/// "driver.log" in the working directory, or in $LOGS_DIRECTORY when systemd gives the service
/// a logs directory.
std::string log_file();

}  // namespace LoggerFactory
}  // namespace tiltor_driver::utility

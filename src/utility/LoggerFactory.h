#pragma once
// Creates and configures the driver's two easylogging++ loggers. Called on the thread that
// builds a driver, before that driver's threads start; takes no lock of its own.

#include <easylogging++.h>

namespace tiltor_driver::utility {

constexpr const char* DRIVER_LOGGER = "driver_logger";
constexpr const char* OUTPUT_LOGGER = "output_logger";

namespace LoggerFactory {

/// Registers "driver_logger" if needed and (re)configures it with createConfig(level).
void CreateInputLogger(el::Level level);
/// Registers "output_logger" if needed and (re)configures it with createConfig(level).
void CreateOutputLogger(el::Level level);
/// `level`, warnings and errors go to standard output and are appended to "driver.log" as
/// "%datetime [%level] [%func] : %msg"; every other level is written nowhere.
el::Configurations createConfig(el::Level level);

}  // namespace LoggerFactory
}  // namespace tiltor_driver::utility

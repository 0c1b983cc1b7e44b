#pragma once

#include <stdexcept>
#include <string>

namespace tiltor_driver::config {

/// A fault in a configuration document, found before anything is driven. what() is one line:
/// "<file>: <item>: <key> <message>", parts that are empty left out, e.g.
/// `solenoid_config.json: solenoid "Knocker": deactivation_time_milliseconds 300 is outside 0-255`.
class ConfigError : public std::runtime_error {
public:
    ConfigError(std::string file, std::string item, std::string key, const std::string& message);

    const std::string& file() const { return file_name; }
    /// `solenoid "Knocker"`, `lamp at index 2`, or empty for the document's top level.
    const std::string& item() const { return item_name; }
    const std::string& key() const { return key_name; }

private:
    std::string file_name;
    std::string item_name;
    std::string key_name;
};

}  // namespace tiltor_driver::config

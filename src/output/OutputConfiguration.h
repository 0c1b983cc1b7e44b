#pragma once
// The checked content of the solenoid, lamp, sound and display documents: everything the
// output side needs, read and range-checked before a single pin is driven.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "PinController.h"
#include "config/PinClaims.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

struct PortExpander {
    uint8_t i2c_address;
    uint8_t pin_base;
    config::Place place;  // the document entry that declares it
};

/// One output pin: base + address is at most 255 (checked).
struct PinReference {
    uint8_t address;
    uint8_t pin_base;
    uint8_t pin() const { return static_cast<uint8_t>(pin_base + address); }
};

struct SolenoidSettings {
    std::string name;
    PinReference pin;
    std::chrono::milliseconds pulse;
    std::chrono::milliseconds recycle;
};

/// A lamp or a flipper relay.
struct SwitchedSettings {
    std::string name;
    PinReference pin;
};

struct SoundSettings {
    std::string name;
    PinReference pin;
    uint32_t id;
};

struct DisplaySettings {
    uint8_t id;
    uint8_t address;
    uint8_t digits;
};

struct OutputConfiguration {
    std::vector<PortExpander> solenoid_expanders;
    std::vector<SolenoidSettings> solenoids;
    std::vector<SwitchedSettings> flippers;
    std::vector<PortExpander> lamp_expanders;
    std::vector<SwitchedSettings> lamps;
    std::vector<PortExpander> sound_expanders;
    std::optional<uint8_t> fire_pin;  // none: no sound board, and no sounds
    std::chrono::milliseconds sound_length{0};
    std::vector<SoundSettings> sounds;
    PinController::PinMap display_board;
    std::vector<DisplaySettings> displays;
    /// Keys the documents hold that mean nothing here, one line each (see config::unknown_keys).
    std::vector<std::string> warnings;
};

/// Reads and checks the four documents; every output pin is claimed in `pins`. Throws
/// ConfigError for a fault, the JSON library's parse error for a stream without JSON, each
/// after the unknown keys of the documents read so far have been said (say_warnings) to `log`.
OutputConfiguration read_output_configuration(std::istream& solenoid_config,
                                              std::istream& lamp_config, std::istream& sound_config,
                                              std::istream& display_config, config::PinClaims& pins,
                                              utility::Log& log);

/// Writes the warnings to the output log (a reading that fails writes them before it throws).
void say_warnings(const OutputConfiguration& configuration, utility::Log& log);

/// Adds the documents' expanders to the board's plan, in the order they are set up.
void add_expanders(const OutputConfiguration& configuration, gpio::PinPlan& plan);

}  // namespace tiltor_driver::output

#pragma once
// The LISY wire protocol as MPF speaks it (API 0.10, no length byte after the command): cuts
// the bytes a client sends, in any split, into whole commands. Each command has a fixed length,
// or carries its own (a display's text, a fade's count of lights, a zero-terminated string).
// Not thread-safe (one connection's).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiltor_driver::server::lisy {

namespace command {
constexpr uint8_t HARDWARE = 0x00, FIRMWARE_VERSION = 0x01, API_VERSION = 0x02, LAMP_COUNT = 0x03,
                  SOLENOID_COUNT = 0x04, SOUND_COUNT = 0x05, DISPLAY_COUNT = 0x06,
                  DISPLAY_DETAILS = 0x07, GAME_INFO = 0x08, SWITCH_COUNT = 0x09, LAMP_STATUS = 0x0A,
                  LAMP_ON = 0x0B, LAMP_OFF = 0x0C, FADE_MODERN_LIGHTS = 0x0D,
                  MODERN_LIGHT_COUNT = 0x13, SOLENOID_STATUS = 0x14, SOLENOID_ON = 0x15,
                  SOLENOID_OFF = 0x16, SOLENOID_PULSE = 0x17, SOLENOID_PULSE_TIME = 0x18,
                  SOLENOID_RECYCLE_TIME = 0x19, SOLENOID_PULSE_AND_HOLD = 0x1A, DISPLAY_0 = 0x1E,
                  DISPLAY_6 = 0x24, SWITCH_STATUS = 0x28, CHANGED_SWITCHES = 0x29,
                  PLAY_SOUND = 0x32, STOP_SOUNDS = 0x33, PLAY_SOUND_FILE = 0x34,
                  TEXT_TO_SPEECH = 0x35, SOUND_VOLUME = 0x36, HARDWARE_RULE = 0x3C, RESET = 0x64,
                  WATCHDOG = 0x65;
}  // namespace command

struct Command {
    uint8_t code;
    std::vector<uint8_t> payload;  // without the code (a string without its terminator)
};

class CommandReader {
public:
    /// Takes the next bytes the client sent.
    void feed(const uint8_t* data, size_t size);
    /// The next whole command, none while it is incomplete. Throws UnknownCommand for a byte
    /// that starts no command (the stream cannot be followed past it).
    std::optional<Command> next();
    /// Bytes of an unfinished command.
    size_t pending() const { return buffer.size() - start; }

    struct UnknownCommand {
        uint8_t code;
    };

private:
    /// The length of the command at the start of the buffer (code included), none while too
    /// little of it has come to tell.
    std::optional<size_t> length_of_next() const;

    // A string longer than this is no command MPF sends: the connection is taken as garbage.
    static constexpr size_t LONGEST_STRING = 4096;

    std::vector<uint8_t> buffer;
    size_t start = 0;
};

}  // namespace tiltor_driver::server::lisy

/*
 * Collects received bytes in a buffer and cuts commands off its front: feed() appends,
 * length_of_next() tells how long the next command is, and next() copies it out once that many
 * bytes are there. Call next() until it returns none, then feed again. `start` marks what was
 * already taken.
 */
#include "transports/lisy/CommandReader.h"

#include <algorithm>

namespace tiltor_driver::server::lisy {
namespace {

// Payload bytes of each fixed-length command; -1: the command is unknown.
int fixed_payload(uint8_t code) {
    using namespace command;
    switch (code) {
        case HARDWARE:
        case FIRMWARE_VERSION:
        case API_VERSION:
        case LAMP_COUNT:
        case SOLENOID_COUNT:
        case SOUND_COUNT:
        case DISPLAY_COUNT:
        case GAME_INFO:
        case SWITCH_COUNT:
        case MODERN_LIGHT_COUNT:
        case CHANGED_SWITCHES:
        case RESET:
        case WATCHDOG:
            return 0;
        case DISPLAY_DETAILS:
        case LAMP_STATUS:
        case LAMP_ON:
        case LAMP_OFF:
        case SOLENOID_STATUS:
        case SOLENOID_ON:
        case SOLENOID_OFF:
        case SOLENOID_PULSE:
        case SWITCH_STATUS:
        case STOP_SOUNDS:
            return 1;
        case SOLENOID_PULSE_TIME:
        case SOLENOID_RECYCLE_TIME:
        case PLAY_SOUND:
        case SOUND_VOLUME:
            return 2;
        case SOLENOID_PULSE_AND_HOLD:
            return 4;
        case HARDWARE_RULE:
            return 10;
        default:
            return -1;
    }
}

}  // namespace

void CommandReader::feed(const uint8_t* data, size_t size) {
    // Only an unfinished command is kept: what was taken goes, whatever follows it.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(start));
    // `start` counted from the old front; left standing, it would skip bytes not yet read.
    start = 0;
    buffer.insert(buffer.end(), data, data + size);
}

std::optional<size_t> CommandReader::length_of_next() const {
    using namespace command;
    const size_t available = buffer.size() - start;
    if (available == 0) return std::nullopt;
    const uint8_t code = buffer[start];
    const auto at = [&](size_t offset) { return buffer[start + offset]; };
    if (code >= DISPLAY_0 && code <= DISPLAY_6) {  // length, then that many bytes
        if (available < 2) return std::nullopt;
        // Told before the text has come: 0x1E, 3 gives 5, and next() waits for the rest.
        return 2 + at(1);
    }
    if (code == FADE_MODERN_LIGHTS) {  // light (2), fade (2), count, then count brightnesses
        if (available < 6) return std::nullopt;
        // Code, light, fade and count take 6 bytes, so a count of 3 gives 9.
        return 6 + at(5);
    }
    if (code == PLAY_SOUND_FILE || code == TEXT_TO_SPEECH) {  // track, flags, text, zero
        // The search skips code, track and flags, since a zero there ends nothing; the minimum
        // keeps it inside a shorter buffer.
        const auto begin =
            buffer.begin() + static_cast<long>(start) + std::min<size_t>(3, available);
        const auto zero = std::find(begin, buffer.end(), uint8_t{0});
        if (zero == buffer.end()) {
            if (available > LONGEST_STRING) throw UnknownCommand{code};
            return std::nullopt;
        }
        // For 0x34, 1, 0, 'a', 0 the terminator is at offset 4 and the length is 5.
        return static_cast<size_t>(zero - (buffer.begin() + static_cast<long>(start))) + 1;
    }
    const int payload = fixed_payload(code);
    if (payload < 0) throw UnknownCommand{code};
    return 1 + static_cast<size_t>(payload);
}

std::optional<Command> CommandReader::next() {
    const auto length = length_of_next();
    if (!length || buffer.size() - start < *length) return std::nullopt;
    Command command{buffer[start], {}};
    auto first = buffer.begin() + static_cast<long>(start) + 1;
    auto last = buffer.begin() + static_cast<long>(start + *length);
    if (command.code == command::PLAY_SOUND_FILE || command.code == command::TEXT_TO_SPEECH)
        --last;  // the terminator
    // A display's payload still begins with its length byte.
    command.payload.assign(first, last);
    // Only moves the mark; the next feed() erases all taken commands at once.
    start += *length;
    return command;
}

}  // namespace tiltor_driver::server::lisy

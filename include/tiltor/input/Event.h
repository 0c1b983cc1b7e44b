#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::input {

/// One switch of the matrix: what the input side delivers to every event handler.
/// A plain value: copies are independent and write no log line.
class Event {
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    Event(uint8_t address, int priority, std::string name);
    /// The same, and writes "Created event: <name>, address: <address>" to `log`.
    Event(uint8_t address, int priority, std::string name, utility::Log& log);

    /// {"address":A,"name":"N","priority":P}: compact, keys in this order, UTF-8 unescaped; a
    /// release adds "released":true at the end.
    std::string getJsonString() const;

    std::string name;
    uint8_t address;
    int priority;
    /// Wall-clock time of the last accepted change of the switch; the epoch until then.
    TimePoint last_activation;
    /// A closure (false) or a release (true) of the switch.
    bool released = false;
};

/// Events are equal when their names are.
bool operator==(const Event& left, const Event& right);
/// Orders by priority only (larger is delivered earlier).
bool operator<(const Event& left, const Event& right);

}  // namespace tiltor_driver::input

#pragma once

#include <cstddef>
#include <string>

namespace tiltor_driver::networking::input {

/// What an event-stream client has asked for, read from the bytes it sends: the JSON text
/// {"releases":true} subscribes it to release events, {"releases":false} ends that. Anything
/// else is ignored. Not thread-safe (one connection's thread).
class ClientRequests {
public:
    /// Takes the next bytes the client sent, in any split.
    void feed(const char* data, size_t size);
    bool wants_releases() const { return releases; }

private:
    // An unfinished text longer than this is dropped: a client cannot grow the buffer.
    static constexpr size_t LONGEST_TEXT = 4096;

    std::string pending;
    bool releases = false;
};

}  // namespace tiltor_driver::networking::input

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tiltor_driver::server::stream {

/// What an event-stream client has asked for, read from the bytes it sends: the JSON text
/// {"releases":true} subscribes it to release events, {"releases":false} ends that, and
/// {"ping":<value>} asks for {"pong":<value>} in the stream (the client then knows it is
/// registered: every change accepted from then on reaches it). Anything else is ignored. Not
/// thread-safe (one connection's thread).
class ClientRequests {
public:
    /// Takes the next bytes the client sent, in any split.
    void feed(const char* data, size_t size);
    bool wants_releases() const { return releases; }
    /// The answers owed to pings since the last call, in order.
    std::vector<std::string> take_answers();

private:
    // An unfinished text longer than this is dropped: a client cannot grow the buffer.
    static constexpr size_t LONGEST_TEXT = 4096;

    std::string pending;
    bool releases = false;
    std::vector<std::string> answers;
};

}  // namespace tiltor_driver::server::stream

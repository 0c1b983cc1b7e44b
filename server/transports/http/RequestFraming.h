#pragma once
// How much of an HTTP/1.x request has arrived: read on the network loop before a request is
// handed to a thread, so that a thread only ever serves a request that is there whole.

#include <cstddef>
#include <string>

namespace tiltor_driver::server {

/// What the bytes received so far on a connection hold.
enum class RequestFraming {
    incomplete,        // the header or the body is still arriving
    complete,          // a whole request (and perhaps more after it)
    malformed,         // a version other than "HTTP/1.0" or "HTTP/1.1", a length no number
    header_too_large,  // no end of the header within the limit
    body_too_large,    // a declared body over the limit
};

/// Largest header and body a request may have.
struct RequestLimits {
    size_t header_bytes;
    size_t body_bytes;
};

/// Frames the first request in `received` (the body by Content-Length, or up to the last
/// chunk of a chunked one).
RequestFraming frame_request(const std::string& received, const RequestLimits& limits);

}  // namespace tiltor_driver::server

/*
 * Decides from the bytes received so far whether a whole request is there, keeping no state
 * between calls: the caller passes everything received again after each read. frame_request()
 * checks the request line, finds the end of the header, then measures the body by its chunks or
 * its declared length. Sizes are checked on the way, so an oversized request is turned down before
 * it has all arrived.
 */
#include "transports/http/RequestFraming.h"

#include <algorithm>
#include <cctype>

namespace tiltor_driver::server {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool good_version(const std::string& request_line) {
    const std::string line = trimmed(request_line);
    const auto space = line.rfind(' ');
    if (space == std::string::npos) return false;
    const std::string version = line.substr(space + 1);
    return version == "HTTP/1.0" || version == "HTTP/1.1";
}

// The value of a header field (lower-case name), empty when absent.
std::string field(const std::string& header, const std::string& name) {
    // Starting at the first line feed skips the request line. Of duplicate fields the first one
    // counts.
    for (size_t start = header.find('\n'); start != std::string::npos;) {
        const size_t end = header.find('\n', start + 1);
        // On the last line `end` is npos and the count wraps to a huge one, which substr cuts to
        // what is there.
        const std::string line = header.substr(start + 1, end - start - 1);
        const auto colon = line.find(':');
        if (colon != std::string::npos && lower(trimmed(line.substr(0, colon))) == name) {
            return trimmed(line.substr(colon + 1));
        }
        start = end;
    }
    return "";
}

}  // namespace

RequestFraming frame_request(const std::string& received, const RequestLimits& limits) {
    const size_t line_end = received.find('\n');
    if (line_end == std::string::npos) {
        return received.size() > limits.header_bytes ? RequestFraming::header_too_large
                                                     : RequestFraming::incomplete;
    }
    if (!good_version(received.substr(0, line_end))) return RequestFraming::malformed;
    // The header ends at its first empty line (CRLF or a bare LF).
    size_t body_start = std::string::npos;
    // Starts at the request line's own end, so a request without fields is found too: in "GET /
    // HTTP/1.1\n\n" the line feed is at 14 and the body starts at 16.
    for (size_t at = line_end; at != std::string::npos; at = received.find('\n', at + 1)) {
        const size_t next = at + 1;
        if (received.compare(next, 1, "\n") == 0) body_start = next + 1;
        if (received.compare(next, 2, "\r\n") == 0) body_start = next + 2;
        if (body_start != std::string::npos) break;
    }
    if (body_start == std::string::npos || body_start > limits.header_bytes) {
        // npos is the largest size_t, so while no end was found the minimum is the number of bytes
        // received.
        return std::min(received.size(), body_start) > limits.header_bytes
                   ? RequestFraming::header_too_large
                   : RequestFraming::incomplete;
    }
    const std::string header = received.substr(0, body_start);
    const size_t body = received.size() - body_start;
    if (lower(field(header, "transfer-encoding")).find("chunked") != std::string::npos) {
        if (body > limits.body_bytes) return RequestFraming::body_too_large;
        // A body without data begins with the zero chunk, so no CRLF stands before it.
        const bool last_chunk = received.compare(body_start, 5, "0\r\n\r\n") == 0 ||
                                received.find("\r\n0\r\n\r\n", body_start) != std::string::npos;
        return last_chunk ? RequestFraming::complete : RequestFraming::incomplete;
    }
    const std::string length = field(header, "content-length");
    if (length.empty()) return RequestFraming::complete;
    if (length.find_first_not_of("0123456789") != std::string::npos) {
        return RequestFraming::malformed;
    }
    // Eighteen digits fit into 64 bits, so std::stoull cannot throw; the size test has to come
    // first.
    if (length.size() > 18 || std::stoull(length) > limits.body_bytes) {
        return RequestFraming::body_too_large;
    }
    return body >= std::stoull(length) ? RequestFraming::complete : RequestFraming::incomplete;
}

}  // namespace tiltor_driver::server

// Fuzzes what event-stream clients send: the subscription and the answers to pings must not
// depend on how the bytes were split into reads. The first byte seeds the split points; the rest is
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transports/stream/ClientRequests.h"

using tiltor_driver::server::stream::ClientRequests;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    ClientRequests whole, split;
    whole.feed(bytes.data(), bytes.size());
    std::vector<std::string> split_answers;
    unsigned seed = data[0];
    for (size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(1 + (seed >> 16) % 64, bytes.size() - at);
        split.feed(bytes.data() + at, piece);
        for (auto& answer : split.take_answers()) split_answers.push_back(answer);
        at += piece;
    }
    // Up to the longest text a client may leave unfinished, a split cannot change the answer.
    if (bytes.size() <= 4096 && (whole.wants_releases() != split.wants_releases() ||
                                 whole.take_answers() != split_answers)) {
        std::abort();
    }
    return 0;
}

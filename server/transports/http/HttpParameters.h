#pragma once

#include <Poco/Net/HTTPServerParams.h>

#include "transports/http/RequestGate.h"

namespace tiltor_driver::server {

/// A request not read whole within this frees its thread (Poco's default of 60 s would let a
/// few stalled clients hold every thread of a server, and delay shutdown as long).
constexpr int REQUEST_TIMEOUT_SECONDS = 5;
/// An idle connection thread ends after this. Stopping a server wakes one of its threads; the
/// others end only when idle this long (Poco's default of 10 s held up shutdown after a burst
/// of commands had started several).
constexpr int THREAD_IDLE_MILLISECONDS = 100;

/// What a RequestGate holds at most, per front end: connections waiting for their requests, and
/// a request's header and body.
constexpr size_t WAITING_CONNECTIONS = 128;
constexpr size_t MOST_HEADER_BYTES = 64 * 1024;
constexpr size_t MOST_BODY_BYTES = 64 * 1024;

inline Poco::Net::HTTPServerParams::Ptr http_parameters(int max_threads) {
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    parameters->setMaxThreads(max_threads);
    parameters->setTimeout(Poco::Timespan(REQUEST_TIMEOUT_SECONDS, 0));
    parameters->setThreadIdleTime(Poco::Timespan(0, THREAD_IDLE_MILLISECONDS * 1000));
    return parameters;
}

/// For a front end behind a RequestGate: one request per connection (a thread never waits for
/// a peer's next request), and room in the queue for every request the gate hands on.
inline Poco::Net::HTTPServerParams::Ptr gated_http_parameters(int max_threads) {
    Poco::Net::HTTPServerParams::Ptr parameters = http_parameters(max_threads);
    parameters->setKeepAlive(false);
    parameters->setMaxQueued(static_cast<int>(WAITING_CONNECTIONS) * 4);
    return parameters;
}

inline GateLimits gate_limits() {
    return {std::chrono::seconds(REQUEST_TIMEOUT_SECONDS),
            WAITING_CONNECTIONS,
            {MOST_HEADER_BYTES, MOST_BODY_BYTES}};
}

}  // namespace tiltor_driver::server

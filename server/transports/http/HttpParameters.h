#pragma once

#include <Poco/Net/HTTPServerParams.h>

namespace tiltor_driver::server {

/// A request not read whole within this frees its thread (Poco's default of 60 s would let a
/// few stalled clients hold every thread of a server, and delay shutdown as long).
constexpr int REQUEST_TIMEOUT_SECONDS = 5;
/// An idle connection thread ends after this. Stopping a server wakes one of its threads; the
/// others end only when idle this long (Poco's default of 10 s held up shutdown after a burst
/// of commands had started several).
constexpr int THREAD_IDLE_MILLISECONDS = 100;

inline Poco::Net::HTTPServerParams::Ptr http_parameters(int max_threads) {
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    parameters->setMaxThreads(max_threads);
    parameters->setTimeout(Poco::Timespan(REQUEST_TIMEOUT_SECONDS, 0));
    parameters->setThreadIdleTime(Poco::Timespan(0, THREAD_IDLE_MILLISECONDS * 1000));
    return parameters;
}

}  // namespace tiltor_driver::server

/*
 * Keeps a bounded list of answered HTTP requests, newest first, with local time, path and status.
 * recording() wraps a handler so that a finished request reaches record(), and get() returns a
 * copy; one mutex guards the list between threads.
 */
#include "history/CommandLog.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <ctime>

namespace tiltor_driver::server::history {
namespace {

class Recording : public Poco::Net::HTTPRequestHandler {
public:
    Recording(Poco::Net::HTTPRequestHandler* handler, CommandLog& log)
        : handler(handler), log(log) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        const std::string path = request.getURI();  // before a handler can change it
        handler->handleRequest(request, response);
        // The status is known only after the handler has run; a handler that throws leaves no
        // entry.
        log.record(path, static_cast<int>(response.getStatus()));
    }

private:
    // Deleted with the wrapper. The log is only referred to and must outlive it.
    const std::unique_ptr<Poco::Net::HTTPRequestHandler> handler;
    CommandLog& log;
};

}  // namespace

void CommandLog::record(const std::string& path, int status) {
    LoggedCommand command{local_time(std::chrono::system_clock::now()), path, status};
    std::lock_guard<std::mutex> lock(mutex);
    // New entries go in front, so the one dropped at the back is the oldest.
    commands.push_front(std::move(command));
    if (commands.size() > KEPT) commands.pop_back();
}

std::deque<LoggedCommand> CommandLog::get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
}

Poco::Net::HTTPRequestHandler* CommandLog::recording(Poco::Net::HTTPRequestHandler* handler) {
    return new Recording(handler, *this);
}

std::string local_time(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    const std::time_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // The part below a full second: 12,345 ms gives 12 s and 345.
    const long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, milliseconds);
    return text;
}

}  // namespace tiltor_driver::server::history

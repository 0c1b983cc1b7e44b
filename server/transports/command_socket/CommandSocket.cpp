/*
 * Turns HTTP requests into machine commands taken from their paths. For each request the factory
 * makes a handler and, if there is a log, has the log wrap it. The handler splits the path,
 * answers the fixed routes first and passes item commands to Machine::execute, whose reply
 * send_reply puts into HTTP.
 */
#include "transports/command_socket/CommandSocket.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>

#include "transports/http/HttpReply.h"

namespace tiltor_driver::server {
namespace {

using Poco::Net::HTTPResponse;

constexpr size_t PATH_SEGMENTS = 4;

class CommandHandler : public Poco::Net::HTTPRequestHandler {
public:
    CommandHandler(machine::Machine& machine, const std::function<nlohmann::json()>& status)
        : machine(machine), status(status) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        auto read = path_segments_or_400(request, response);
        if (!read) return;
        std::vector<std::string>& segments = *read;
        // Missing segments become empty strings, so the indexes up to 3 below are valid: /a/b
        // gives a, b and two empty ones. max keeps a longer path from being cut, though nothing
        // after the fourth segment is used.
        segments.resize(std::max(segments.size(), PATH_SEGMENTS));
        const std::string& kind = segments[0];
        if (kind == "activate" || kind == "deactivate") {
            send_reply(response, machine.execute({"machine", "", kind, ""}));
            return;
        }
        if (kind == "watchdog") {  // a sign of life only: every request has fed the watchdog
            response.send();
            return;
        }
        response.setContentType("text/json");
        if (kind == "status") {
            response.send() << status().dump();
            return;
        }
        if (!machine::is_item_kind(kind)) {  // "machine" and the simulation's are not for it
            send_reply(response, machine::no_such_kind(kind));
            return;
        }
        send_reply(response, machine.execute({kind, segments[1], segments[2], segments[3]}));
    }

private:
    machine::Machine& machine;
    // Refers to the function CommandSocket holds, so the socket must outlive its handlers.
    const std::function<nlohmann::json()>& status;
};

}  // namespace

CommandSocket::CommandSocket(machine::Machine& machine, std::function<nlohmann::json()> status,
                             std::shared_ptr<history::CommandLog> log)
    : machine(machine), status(std::move(status)), log(std::move(log)) {}

Poco::Net::HTTPRequestHandler* CommandSocket::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    // Done before the handler reads the path, so even a request answered with 400 counts as a sign
    // of life.
    machine.execute({"machine", "", "watchdog", ""});
    auto* handler = new CommandHandler(machine, status);
    return log ? log->recording(handler) : handler;
}

}  // namespace tiltor_driver::server

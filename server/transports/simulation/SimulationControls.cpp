/*
 * Maps a path of the simulation socket to one machine command. The first segment picks a row of
 * ROUTES, which gives the command's kind and how many segments may come; the others become item,
 * action and value as they stand. Judging those texts is left to machine.execute, whose reply is
 * sent back.
 */
#include "transports/simulation/SimulationControls.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <map>

#include "transports/http/HttpReply.h"

namespace tiltor_driver::server::simulation {
namespace {

// Both counts include the first segment: /pins alone has one, /expanders/<address>/fail/<ms> has
// four.
struct Route {
    const char* kind;
    size_t fewest_segments;
    size_t most_segments;
};

// By the path's first segment: the command's kind and how many segments it takes (item,
// action, value follow in that order).
const std::map<std::string, Route> ROUTES = {
    {"pins", {"simulated_pins", 1, 2}},
    {"switches", {"simulated_switches", 1, 3}},
    {"wires", {"simulated_wires", 3, 3}},
    {"expanders", {"simulated_expanders", 3, 4}},
};

const machine::Reply NO_CONTROL{machine::Reply::Code::no_such_action,
                                "No simulation control at this path", nullptr};

class Control : public Poco::Net::HTTPRequestHandler {
public:
    explicit Control(machine::Machine& machine) : machine(machine) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        auto read = path_segments_or_400(request, response);
        if (!read) return;
        std::vector<std::string>& segments = *read;
        // The root path has no first segment to look up, so it is treated like an unknown one.
        const auto route = segments.empty() ? ROUTES.end() : ROUTES.find(segments[0]);
        if (route == ROUTES.end() || segments.size() < route->second.fewest_segments ||
            segments.size() > route->second.most_segments) {
            return send_reply(response, NO_CONTROL);
        }
        // Missing segments become empty texts, so the reads below stay in range: /wires/17/5 gives
        // item 17, action 5 and an empty value. No row allows more than four, so nothing is cut
        // off.
        segments.resize(4);
        const machine::Reply reply =
            machine.execute({route->second.kind, segments[1], segments[2], segments[3]});
        if (reply.done()) response.setContentType("text/json");
        send_reply(response, reply);
    }

private:
    machine::Machine& machine;
};

}  // namespace

SimulationControls::SimulationControls(machine::Machine& machine) : machine(machine) {}

Poco::Net::HTTPRequestHandler* SimulationControls::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    return new Control(machine);
}

}  // namespace tiltor_driver::server::simulation

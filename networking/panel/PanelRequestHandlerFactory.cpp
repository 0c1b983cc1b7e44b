/*
 * Turns each panel request into the handler that answers it. createRequestHandler first refuses
 * foreign hosts and origins, then checks the method against the kind of path, and only then picks
 * a handler. Fixed answers are settled while the handler is made; a push stays in its handler,
 * sending the state until the page goes or the stop flag is set. Commands pass through a nested
 * output factory, so they feed the watchdog and are recorded as on the command socket. The switch
 * history and the afterglow are made once, with the factory, and shared by /state and all pushes.
 */
#include "networking/panel/PanelRequestHandlerFactory.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <thread>

#include "networking/HttpReply.h"
#include "networking/output/OutputRequestHandler.h"
#include "networking/panel/PanelPage.h"
#include "networking/panel/PanelState.h"

namespace tiltor_driver::networking::panel {
namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

const std::string COMMAND_PREFIX = "/command";
constexpr std::chrono::milliseconds PUSH_INTERVAL(50);
// A press stays closed this much past the switch's bounce time, so the scanner accepts it.
constexpr std::chrono::milliseconds PRESS_MARGIN(30);

// An answer settled when it is made: the factory chooses status, reason and body, and the handler
// only sends them. Refusals, the page and a single state all go out this way.
class Reply : public Poco::Net::HTTPRequestHandler {
public:
    Reply(HTTPResponse::HTTPStatus status, std::string reason, std::string content_type = "",
          std::string body = "")
        : status(status),
          reason(std::move(reason)),
          content_type(std::move(content_type)),
          body(std::move(body)) {}

    void handleRequest(HTTPServerRequest&, HTTPServerResponse& response) override {
        // An empty reason falls back to the standard phrase, so a 200 made with "" goes out as
        // "OK".
        response.setStatusAndReason(
            status, reason.empty() ? HTTPResponse::getReasonForStatus(status) : reason);
        response.setContentType(content_type);
        // A state kept in a browser's cache would show the machine as it was, not as it is.
        response.set("Cache-Control", "no-store");
        response.sendBuffer(body.data(), body.size());
    }

private:
    const HTTPResponse::HTTPStatus status;
    const std::string reason, content_type, body;
};

// The state, pushed whenever it differs from what was sent last, until the page goes or the
// panel stops.
class Push : public Poco::Net::HTTPRequestHandler {
public:
    Push(CommandTargets targets, std::shared_ptr<const RecentSwitches> recent,
         std::shared_ptr<Afterglow> afterglow, std::shared_ptr<const std::atomic<bool>> stopping,
         bool simulated)
        : targets(std::move(targets)),
          recent(std::move(recent)),
          afterglow(std::move(afterglow)),
          stopping(std::move(stopping)),
          simulated(simulated) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        try {
            // The constructor does the WebSocket handshake and throws when the request is no valid
            // upgrade, for instance a plain GET of /push; the first catch below answers that with
            // 400.
            Poco::Net::WebSocket socket(request, response);
            // Starts empty, which the JSON text never is, so the first round sends the state at
            // once.
            std::string sent;
            // The flag is looked at once a round, so a stop is noticed after at most about one
            // PUSH_INTERVAL of waiting.
            while (!*stopping) {
                const std::string now = machine_state(targets, *recent, *afterglow, simulated);
                if (now != sent) {
                    socket.sendFrame(now.data(), static_cast<int>(now.size()),
                                     Poco::Net::WebSocket::FRAME_TEXT);
                    sent = now;
                }
                // The wait for the page is also the pause between rounds. Timespan counts
                // microseconds, hence 50 * 1000 = 50000 for 50 ms; a frame from the page ends the
                // wait early, and if it is no close the state is just compared again sooner.
                if (socket.poll(Poco::Timespan(PUSH_INTERVAL.count() * 1000),
                                Poco::Net::Socket::SELECT_READ) &&
                    page_has_gone(socket)) {
                    return;
                }
            }
            // Reached only when the panel stops: tells the page that the socket is closing. A page
            // that left by itself has returned above.
            socket.shutdown();
        } catch (const Poco::Net::WebSocketException& error) {
            // WebSocketException is a Poco::Exception too, so this catch has to stand before the
            // general one.
            send_error(response, HTTPResponse::HTTP_BAD_REQUEST, error);
        } catch (const Poco::Exception&) {  // the page went away mid-frame
        }
    }

private:
    // The page sends nothing but a close; anything else is read and dropped.
    static bool page_has_gone(Poco::Net::WebSocket& socket) {
        char buffer[1024];
        int flags = 0;
        const int received = socket.receiveFrame(buffer, sizeof buffer, flags);
        // Nothing received means the connection ended. The flags carry the FIN bit beside the
        // opcode, so they are masked before the comparison: a close frame arrives as 0x88, and
        // 0x88 & 0x0f is 0x08, the close opcode.
        return received <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) ==
                                    Poco::Net::WebSocket::FRAME_OP_CLOSE;
    }

    const CommandTargets targets;
    const std::shared_ptr<const RecentSwitches> recent;
    // Not a pointer to const, unlike its neighbours: machine_state takes the afterglow by plain
    // reference.
    const std::shared_ptr<Afterglow> afterglow;
    const std::shared_ptr<const std::atomic<bool>> stopping;
    const bool simulated;
};

// A command of the command socket (its path after the prefix), by the command socket's own
// handler.
class Command : public Poco::Net::HTTPRequestHandler {
public:
    // Takes ownership of the handler, which is deleted with this one.
    explicit Command(Poco::Net::HTTPRequestHandler* handler) : handler(handler) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        // The inner handler reads its command from the request's URI, so the prefix is cut there:
        // "/command/lamp/x/on" becomes "/lamp/x/on". Needs a URI that passed is_command; substr
        // throws on one shorter than the prefix.
        request.setURI(request.getURI().substr(COMMAND_PREFIX.size()));
        handler->handleRequest(request, response);
    }

private:
    const std::unique_ptr<Poco::Net::HTTPRequestHandler> handler;
};

// Tests the raw URI, not the decoded segments, because Command cuts the prefix off by its length.
// The slash keeps a path such as "/commands" from counting as a command.
bool is_command(const std::string& uri) {
    return uri == COMMAND_PREFIX || uri.rfind(COMMAND_PREFIX + "/", 0) == 0;
}

class SwitchControl : public Poco::Net::HTTPRequestHandler {
public:
    SwitchControl(std::shared_ptr<gpio::SimulatedBoard> board, input::SwitchState target,
                  bool toggle)
        : board(std::move(board)), target(std::move(target)), toggle(toggle) {}

    void handleRequest(HTTPServerRequest&, HTTPServerResponse& response) override {
        if (toggle) {
            // Asks the board rather than target.closed, which is only a reading from when this
            // handler was made. A switch missing from the closed list is open, so it gets closed,
            // and the other way round.
            const auto closed = board->closed_switches();
            board->set_switch(target.address, std::find(closed.begin(), closed.end(),
                                                        target.address) == closed.end());
        } else {
            board->set_switch(target.address, true);
            // Holds this request's thread until the press is over, so the answer comes after the
            // switch has opened again. A bounce time of 20 ms gives 20 + 30 = 50 ms closed.
            std::this_thread::sleep_for(target.bounce_time + PRESS_MARGIN);
            board->set_switch(target.address, false);
        }
        response.send();
    }

private:
    const std::shared_ptr<gpio::SimulatedBoard> board;
    const input::SwitchState target;
    const bool toggle;
};

// Makes the handler for a /switches path, or a 404 reply saying why there is none. The board is
// tested first, so without a simulated one each such path gets the same answer.
Poco::Net::HTTPRequestHandler* switch_control(const std::shared_ptr<gpio::SimulatedBoard>& board,
                                              const input::InputDriver& input,
                                              const std::vector<std::string>& segments) {
    if (!board) {
        return new Reply(HTTPResponse::HTTP_NOT_FOUND,
                         "Switches are read, not driven, on this board");
    }
    if (segments.size() != 3 || (segments[2] != "press" && segments[2] != "toggle")) {
        return new Reply(HTTPResponse::HTTP_NOT_FOUND, "No panel control at this path");
    }
    // Held in a local, so that both iterators and the switch found belong to one list while it is
    // searched.
    const auto switches = input.get_switches();
    const auto found = std::find_if(switches.begin(), switches.end(),
                                    [&](const auto& each) { return each.name == segments[1]; });
    if (found == switches.end()) {
        return new Reply(HTTPResponse::HTTP_NOT_FOUND,
                         "No switch with name \"" + segments[1] + "\"!");
    }
    return new SwitchControl(board, *found, segments[2] == "toggle");
}

// The host part of a Host header ("[::1]:9982" -> "[::1]", "localhost:9982" -> "localhost").
std::string host_name(const std::string& host) {
    // An IPv6 address has colons of its own, so the search for the port's colon starts at the
    // closing bracket. Without a port, find gives npos and substr returns the whole text.
    const auto bracket = host.find(']');
    const auto colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
    return host.substr(0, colon);
}

}  // namespace

// The later members are built from this->targets, since the parameter has been moved from by then.
// That relies on targets being declared before them in the class.
PanelRequestHandlerFactory::PanelRequestHandlerFactory(
    CommandTargets targets, std::shared_ptr<gpio::SimulatedBoard> simulated,
    Poco::Net::SocketAddress bound, std::shared_ptr<const std::atomic<bool>> stopping)
    : targets(std::move(targets)),
      simulated(std::move(simulated)),
      bound(std::move(bound)),
      stopping(std::move(stopping)),
      commands(this->targets),
      recent(std::make_shared<RecentSwitches>(this->targets.input)),
      afterglow(std::make_shared<Afterglow>()) {}

std::string PanelRequestHandlerFactory::refusal(const HTTPServerRequest& request) const {
    // A page elsewhere, or one whose name was made to point here (DNS rebinding), must not
    // reach the machine: the host named must be this panel's, and so must the origin.
    const std::string host = request.getHost();
    const std::string name = host_name(host);
    const bool listening_everywhere = bound.host().isWildcard();
    // A Host header writes an IPv6 address in brackets, so the bound address is compared both bare
    // and bracketed.
    const bool own_host = listening_everywhere || name == "localhost" || name == "127.0.0.1" ||
                          name == "[::1]" || name == bound.host().toString() ||
                          name == "[" + bound.host().toString() + "]";
    if (!own_host) return "Host \"" + host + "\" is not this panel";
    const std::string origin = request.get("Origin", "");
    if (!origin.empty() && origin != "http://" + host) {
        return "Origin \"" + origin + "\" is not this panel";
    }
    return "";
}

// Returns a new handler on each path, which the HTTP server then owns and deletes. The order of
// the tests matters: nothing is done for a request before its host, origin and method have passed.
Poco::Net::HTTPRequestHandler* PanelRequestHandlerFactory::createRequestHandler(
    const HTTPServerRequest& request) {
    const std::string refused = refusal(request);
    if (!refused.empty()) return new Reply(HTTPResponse::HTTP_FORBIDDEN, refused);
    std::vector<std::string> segments;
    // No handler exists yet to report the error, so a broken escape is turned into a 400 reply
    // here.
    try {
        segments = OutputRequestHandler::getPathSegments(request.getURI());
    } catch (const Poco::SyntaxException&) {
        return new Reply(HTTPResponse::HTTP_BAD_REQUEST, "Broken percent-escape in the path");
    }
    const bool post = request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST;
    const bool command = is_command(request.getURI());
    const bool switch_press = !segments.empty() && segments[0] == "switches";
    const bool control = command || switch_press;
    // Controls only by POST: a link or an image elsewhere cannot fire a coil.
    if (control != post) {
        // Reached by a GET of a control and by a POST of anything else, so a POST to an unknown
        // path gets 405, not 404.
        return new Reply(HTTPResponse::HTTP_METHOD_NOT_ALLOWED,
                         control ? "Controls take POST" : "Only controls take POST");
    }
    if (segments.empty()) {
        return new Reply(HTTPResponse::HTTP_OK, "", "text/html; charset=utf-8", PANEL_PAGE);
    }
    // Compares the whole list, so "/state/x" does not match and ends as a 404.
    if (segments == std::vector<std::string>{"state"}) {
        return new Reply(HTTPResponse::HTTP_OK, "", "application/json",
                         machine_state(targets, *recent, *afterglow, simulated != nullptr));
    }
    if (segments == std::vector<std::string>{"push"}) {
        return new Push(targets, recent, afterglow, stopping, simulated != nullptr);
    }
    // Made only after the checks above, because creating it already feeds the watchdog: a refused
    // request does not count as feeding.
    if (command) return new Command(commands.createRequestHandler(request));
    if (switch_press) return switch_control(simulated, *targets.input, segments);
    return new Reply(HTTPResponse::HTTP_NOT_FOUND, "No panel page at this path");
}

}  // namespace tiltor_driver::networking::panel

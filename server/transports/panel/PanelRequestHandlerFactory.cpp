/*
 * Turns each panel request into a handler, which Poco runs and then deletes. createRequestHandler
 * tests in a fixed order: Host present, host and origin accepted, path decodable, method fitting
 * the path; only then does it choose the page, the state, a push, a command or a switch control.
 * Refusals are handlers too, so the factory itself sends nothing. State replies and pushes share
 * one RecentSwitches and one Afterglow; the pushes also share a counter and a stop flag, held by
 * shared_ptr so that an open push keeps them alive.
 */
#include "transports/panel/PanelRequestHandlerFactory.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include "transports/http/HttpReply.h"
#include "transports/panel/PanelHosts.h"
#include "transports/panel/PanelPage.h"

namespace tiltor_driver::server::panel {
namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

const std::string COMMAND_PREFIX = "/command";
constexpr std::chrono::milliseconds PUSH_INTERVAL(50);
constexpr long PUSH_SEND_SECONDS = 1;
constexpr int PUSH_SEND_BUFFER_BYTES = 32 * 1024;

class Reply : public Poco::Net::HTTPRequestHandler {
public:
    Reply(HTTPResponse::HTTPStatus status, std::string reason, std::string content_type = "",
          std::string body = "")
        : status(status),
          reason(std::move(reason)),
          content_type(std::move(content_type)),
          body(std::move(body)) {}

    void handleRequest(HTTPServerRequest&, HTTPServerResponse& response) override {
        response.setStatusAndReason(
            status, reason.empty() ? HTTPResponse::getReasonForStatus(status) : reason);
        response.setContentType(content_type);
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
    /// Counted in `open` (already, by the caller) until it is destroyed.
    Push(const PanelSources& sources, std::shared_ptr<const RecentSwitches> recent,
         std::shared_ptr<Afterglow> afterglow, std::shared_ptr<const std::atomic<bool>> stopping,
         std::shared_ptr<std::atomic<int>> open)
        : sources(sources),
          recent(std::move(recent)),
          afterglow(std::move(afterglow)),
          stopping(std::move(stopping)),
          open(std::move(open)) {}
    // Gives back the place counted in createRequestHandler, however handleRequest ended and even
    // if it never ran.
    ~Push() override { --*open; }

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        try {
            // The constructor answers the handshake; a request that is no proper upgrade makes it
            // throw WebSocketException, which ends in the 400 below.
            Poco::Net::WebSocket socket(request, response);
            // A page that stops reading would hold the thread in a send, past shutdown too.
            socket.setSendTimeout(Poco::Timespan(PUSH_SEND_SECONDS, 0));
            socket.setSendBufferSize(PUSH_SEND_BUFFER_BYTES);  // what waits is bounded, and short
            // Starts empty, which the state's JSON text never is, so the first round always sends
            // the whole state.
            std::string sent;
            while (!*stopping) {
                const std::string now = machine_state(sources, *recent, *afterglow);
                if (now != sent) {
                    socket.sendFrame(now.data(), static_cast<int>(now.size()),
                                     Poco::Net::WebSocket::FRAME_TEXT);
                    sent = now;
                }
                // This wait is also the loop's pause: poll returns after 50 ms (50 * 1000
                // microseconds) or as soon as the page sends something, and a frame that is not a
                // close just starts the next round early.
                if (socket.poll(Poco::Timespan(PUSH_INTERVAL.count() * 1000),
                                Poco::Net::Socket::SELECT_READ) &&
                    page_has_gone(socket)) {
                    return;
                }
            }
            // Reached only when the server stops: shutdown sends the page a close frame, while a
            // page that has gone is left by the return above.
            socket.shutdown();
        } catch (const Poco::Net::WebSocketException& error) {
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
        // A frame without payload counts as gone too, like an ended connection. The mask keeps
        // only the opcode, so the final-frame bit does not spoil the comparison: a close arrives
        // as 0x88, and 0x88 & 0x0f is 0x08.
        return received <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) ==
                                    Poco::Net::WebSocket::FRAME_OP_CLOSE;
    }

    const PanelSources sources;
    const std::shared_ptr<const RecentSwitches> recent;
    const std::shared_ptr<Afterglow> afterglow;
    const std::shared_ptr<const std::atomic<bool>> stopping;
    const std::shared_ptr<std::atomic<int>> open;
};

// A command of the command socket (its path after the prefix), by the command socket's own
// handler.
class Command : public Poco::Net::HTTPRequestHandler {
public:
    explicit Command(Poco::Net::HTTPRequestHandler* handler) : handler(handler) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        // The prefix is cut before the inner handler runs: /command/a/b becomes /a/b, and a bare
        // /command the empty text. is_command has matched the prefix by then, so substr cannot
        // start past the end.
        request.setURI(request.getURI().substr(COMMAND_PREFIX.size()));
        handler->handleRequest(request, response);
    }

private:
    const std::unique_ptr<Poco::Net::HTTPRequestHandler> handler;
};

bool is_command(const std::string& uri) {
    // The slash belongs to the test so that /commander does not match. The URI is compared as it
    // was sent, so a spelling of the prefix with percent-escapes is not taken for a command.
    return uri == COMMAND_PREFIX || uri.rfind(COMMAND_PREFIX + "/", 0) == 0;
}

// A press or a toggle of a switch, by name, on the simulated board.
class SwitchControl : public Poco::Net::HTTPRequestHandler {
public:
    SwitchControl(machine::Machine& machine, machine::Command command)
        : machine(machine), command(std::move(command)) {}

    void handleRequest(HTTPServerRequest&, HTTPServerResponse& response) override {
        const machine::Reply reply = machine.execute(command);
        if (reply.done()) {
            response.send();
            return;
        }
        response.set(REFUSAL_HEADER, machine::code_name(reply.code));
        response.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND, reply.reason);
        response.send();
    }

private:
    machine::Machine& machine;
    const machine::Command command;
};

Poco::Net::HTTPRequestHandler* switch_control(machine::Machine& machine,
                                              const std::vector<std::string>& segments) {
    if (!machine.simulated()) {
        return new Reply(HTTPResponse::HTTP_NOT_FOUND,
                         "Switches are read, not driven, on this board");
    }
    if (segments.size() != 3 || (segments[2] != "press" && segments[2] != "toggle")) {
        return new Reply(HTTPResponse::HTTP_NOT_FOUND, "No panel control at this path");
    }
    return new SwitchControl(machine, {"switches", segments[1], segments[2], ""});
}

// The host part of a Host header ("[::1]:9982" -> "[::1]", "localhost:9982" -> "localhost").
std::string host_name(const std::string& host) {
    // The colon is looked for from the closing bracket on, since an IPv6 address has colons of its
    // own. Without a port find gives npos, and substr keeps the whole text.
    const auto bracket = host.find(']');
    const auto colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
    return host.substr(0, colon);
}

}  // namespace

// RecentSwitches subscribes here, so switch changes are gathered from the panel's start and not
// from the first page opened.
PanelRequestHandlerFactory::PanelRequestHandlerFactory(
    const PanelSources& sources, Poco::Net::SocketAddress bound,
    std::shared_ptr<const std::atomic<bool>> stopping)
    : sources(sources),
      bound(std::move(bound)),
      stopping(std::move(stopping)),
      commands(sources.machine, sources.status, sources.log),
      recent(std::make_shared<RecentSwitches>(sources.machine.switch_events())),
      afterglow(std::make_shared<Afterglow>()),
      open_pushes(std::make_shared<std::atomic<int>>(0)) {}

std::string PanelRequestHandlerFactory::refusal(const HTTPServerRequest& request) const {
    // A page elsewhere, or one whose name was made to point here (DNS rebinding), must not
    // reach the machine: the host named must be this panel's, and so must the origin.
    const std::string host = request.getHost();
    if (!names_this_panel(host_name(host), bound.host())) {
        return "Host \"" + host + "\" is not this panel";
    }
    const std::string origin = request.get("Origin", "");
    if (!origin.empty() && origin != "http://" + host) {
        return "Origin \"" + origin + "\" is not this panel";
    }
    return "";
}

Poco::Net::HTTPRequestHandler* PanelRequestHandlerFactory::createRequestHandler(
    const HTTPServerRequest& request) {
    // Comes before refusal, whose getHost throws when the header is absent.
    if (!request.has(Poco::Net::HTTPRequest::HOST)) {
        return new Reply(HTTPResponse::HTTP_BAD_REQUEST, "No Host header");
    }
    const std::string refused = refusal(request);
    if (!refused.empty()) return new Reply(HTTPResponse::HTTP_FORBIDDEN, refused);
    std::vector<std::string> segments;
    try {
        segments = path_segments(request.getURI());
    } catch (const Poco::SyntaxException&) {
        return new Reply(HTTPResponse::HTTP_BAD_REQUEST, "Broken percent-escape in the path");
    }
    const bool post = request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST;
    const bool command = is_command(request.getURI());
    const bool switch_press = !segments.empty() && segments[0] == "switches";
    // The test below works both ways: GET /switches/a/press and POST /state are each answered 405.
    const bool control = command || switch_press;
    // Controls only by POST: a link or an image elsewhere cannot fire a coil.
    if (control != post) {
        return new Reply(HTTPResponse::HTTP_METHOD_NOT_ALLOWED,
                         control ? "Controls take POST" : "Only controls take POST");
    }
    if (segments.empty()) {
        return new Reply(HTTPResponse::HTTP_OK, "", "text/html; charset=utf-8", PANEL_PAGE);
    }
    if (segments == std::vector<std::string>{"state"}) {
        return new Reply(HTTPResponse::HTTP_OK, "", "application/json",
                         machine_state(sources, *recent, *afterglow));
    }
    if (segments == std::vector<std::string>{"push"}) {
        // Each push holds a thread while it is open: past the limit, requests would wait.
        if (++*open_pushes > MOST_PUSHES) {
            --*open_pushes;
            return new Reply(HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                             "Too many open panels (" + std::to_string(MOST_PUSHES) + ")");
        }
        return new Push(sources, recent, afterglow, stopping, open_pushes);
    }
    if (command) return new Command(commands.createRequestHandler(request));
    if (switch_press) return switch_control(sources.machine, segments);
    return new Reply(HTTPResponse::HTTP_NOT_FOUND, "No panel page at this path");
}

}  // namespace tiltor_driver::server::panel

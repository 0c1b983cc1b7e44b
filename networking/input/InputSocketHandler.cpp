#include "networking/input/InputSocketHandler.h"

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>
#include <sys/socket.h>

#include <limits>

namespace tiltor_driver::networking::input {
namespace {

// What close() queues to wake a connection that waits for an event; never sent.
const tiltor_driver::input::Event& wake_marker() {
    static const tiltor_driver::input::Event marker(0, std::numeric_limits<int>::max(),
                                                    "connection closing");
    return marker;
}

constexpr std::chrono::milliseconds REQUEST_POLL(100);
constexpr int SEND_BUFFER_BYTES = 64 * 1024;

std::string peer_of(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().toString();
    } catch (const Poco::Exception&) {
        return "(gone)";  // the client left before it was served
    }
}

}  // namespace

InputSocketHandler::InputSocketHandler(
    const Poco::Net::StreamSocket& socket,
    std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
    std::shared_ptr<ConnectionRegistry> registry, size_t backlog_limit)
    : TCPServerConnection(socket),
      EventHandler(std::move(input_driver)),
      backlog_limit(backlog_limit),
      peer(peer_of(socket)),
      registry(std::move(registry)) {
    // A small kernel buffer: what a slow client has not read yet waits in the backlog, where it
    // is counted, rather than in megabytes of socket buffer.
    this->socket().setSendBufferSize(SEND_BUFFER_BYTES);
    this->registry->add(this);
    start_handling();  // last: the queue exists before the first event can arrive
}

InputSocketHandler::~InputSocketHandler() {
    stop_handling();
    registry->remove(this);
}

void InputSocketHandler::run() {
    try {
        while (!closing) {
            // Wakes now and then without an event, to take a subscription sent meanwhile.
            const auto event = queue.pop_for(REQUEST_POLL);
            read_requests();
            if (closing) break;
            for (const auto& answer : requests.take_answers()) send_all(answer);
            if (!event) continue;
            --waiting;
            waiting_bytes -= backlog_bytes(*event);
            if (event->released && !requests.wants_releases()) continue;
            send_all(event->getJsonString());
        }
    } catch (const Poco::Exception&) {
        // The client closed or reset the connection; the server goes on with the others.
    }
}

void InputSocketHandler::handle(tiltor_driver::input::Event& event) {
    if (cut_off) return;
    const size_t bytes = backlog_bytes(event);
    if (waiting + 1 > backlog_limit || waiting_bytes + bytes > MAX_BACKLOG_BYTES) {
        cut_off = true;
        Poco::Util::Application::instance().logger().warning(
            "Event stream client " + peer + " fell more than " + std::to_string(backlog_limit) +
            " events (or 1 MiB) behind and was disconnected");
        close();
        return;
    }
    ++waiting;
    waiting_bytes += bytes;
    queue.push(event);
}

size_t InputSocketHandler::backlog_bytes(const tiltor_driver::input::Event& event) {
    return event.name.size() + 64;  // the name and the rest of the JSON text
}

void InputSocketHandler::close() {
    closing = true;
    queue.push(wake_marker());
    try {
        socket().shutdown();  // wakes a send blocked on a client that does not read
    } catch (const Poco::Exception&) {
        // Already closed by the peer.
    }
}

void InputSocketHandler::read_requests() {
    char chunk[1024];
    while (peer_sends && socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
        const int received = socket().receiveBytes(chunk, sizeof chunk);
        if (received <= 0) {
            peer_sends = false;  // the client closed its side; it may still read
            return;
        }
        requests.feed(chunk, static_cast<size_t>(received));
    }
}

void InputSocketHandler::send_all(const std::string& text) {
    // A send may take only part of the text; the rest follows. MSG_NOSIGNAL: a vanished
    // client is a failed send, never a SIGPIPE.
    size_t sent = 0;
    while (sent < text.size()) {
        sent += static_cast<size_t>(socket().sendBytes(
            text.data() + sent, static_cast<int>(text.size() - sent), MSG_NOSIGNAL));
    }
}

}  // namespace tiltor_driver::networking::input

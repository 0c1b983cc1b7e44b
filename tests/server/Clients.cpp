/*
 * Drives a running server from tests over its local HTTP sockets and its TCP event stream.
 * One-shot requests go through http(), which opens a connection for each, or through
 * raw_exchange() when the exact bytes matter. On the stream side, received bytes gather in a
 * buffer from which next() cuts one JSON object at a time; ping(), wait_for() and subscribe() are
 * built on it. subscribe() and CommandStorm also use http(), to press switches and to keep
 * commands coming.
 */
#include "server/Clients.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "transports/stream/JsonFraming.h"

namespace tiltor_test {

HttpReply exchange(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request) {
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    // The body starts empty here and is filled from the stream below; a missing header becomes an
    // empty string, so a test can compare fields without checking for presence.
    HttpReply reply{static_cast<int>(response.getStatus()), response.getReason(),
                    response.has("Content-Type") ? response.getContentType() : "", "",
                    response.get("Tiltor-Refusal", "")};
    Poco::StreamCopier::copyToString(body, reply.body);
    return reply;
}

HttpReply http(const std::string& socket_path, const std::string& path, const std::string& method) {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress(socket_path));
    socket.setReceiveTimeout(Poco::Timespan(30, 0));  // a server that stops answering fails
    Poco::Net::HTTPClientSession session(socket);
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("localhost");
    return exchange(session, request);
}

std::string raw_exchange(const std::string& socket_path, const std::string& bytes) {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress(socket_path));
    return raw_exchange(socket, bytes);
}

std::string raw_exchange(Poco::Net::StreamSocket socket, const std::string& bytes) {
    socket.setReceiveTimeout(Poco::Timespan(30, 0));
    try {
        // sendBytes() may take only part of the data, so the loop goes on from the first unsent
        // byte.
        for (size_t sent = 0; sent < bytes.size();) {
            sent += static_cast<size_t>(
                socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent)));
        }
    } catch (const Poco::IOException&) {  // answered and closed before it had all: read why
    }
    std::string reply;
    char buffer[4096];
    try {
        // A result of 0 is the server's orderly close. After a reset, what was already appended is
        // still returned, but a receive that waits 30 s throws its timeout on to the caller.
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    } catch (const Poco::Net::ConnectionResetException&) {  // closed with the rest unread
    }
    return reply;
}

bool closed_by_server(Poco::Net::StreamSocket& socket, std::chrono::seconds limit) {
    socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(limit.count()), 0));
    char buffer[4096];
    try {
        // Received data is thrown away; only the end matters. The receive timeout starts anew with
        // each chunk, so a server that keeps sending can hold this longer than `limit`.
        while (socket.receiveBytes(buffer, sizeof buffer) > 0) {
        }
        return true;
    } catch (const Poco::TimeoutException&) {
        return false;
    } catch (const Poco::Exception&) {  // reset: closed as well
        return true;
    }
}

StreamClient::StreamClient(int port) {
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
}

bool StreamClient::ping(std::chrono::milliseconds timeout) {
    send(R"({"ping":1})");
    // Events are set aside here and not put straight into `early`, because next() serves `early`
    // first and would hand the same event back forever.
    std::deque<std::string> meanwhile;
    for (;;) {
        auto text = next(timeout);
        if (!text) return false;
        if (*text == R"({"pong":1})") break;
        meanwhile.push_back(std::move(*text));
    }
    // A pong is never stored in `early`, so next() has emptied it before reading the pong off the
    // socket; the order of arrival is therefore kept.
    early.insert(early.end(), meanwhile.begin(), meanwhile.end());
    return true;
}

std::optional<std::string> StreamClient::next(std::chrono::milliseconds timeout) {
    if (!early.empty()) {
        std::string text = std::move(early.front());
        early.pop_front();
        return text;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One receive can bring several objects or only part of one: the first complete object is
        // cut off, and the remainder stays in `buffer` for the next round or call.
        const size_t end = tiltor_driver::server::json_object_end(buffer);
        if (end != std::string::npos) {
            std::string text = buffer.substr(0, end);
            buffer.erase(0, end);
            return text;
        }
        const auto left = std::max(std::chrono::microseconds(0),
                                   std::chrono::duration_cast<std::chrono::microseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        // Polled at least once, so a zero timeout still takes what has arrived.
        if (!socket.poll(Poco::Timespan(left.count()), Poco::Net::Socket::SELECT_READ)) {
            // Gives up only after a poll with no time left; a poll that ended early goes round
            // again with the time remaining.
            if (left.count() == 0) return std::nullopt;
            continue;
        }
        char chunk[4096];
        const int received = socket.receiveBytes(chunk, sizeof chunk);
        // A connection closed by the server gives the same empty result as a timeout.
        if (received <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(received));
    }
}

std::optional<std::string> StreamClient::wait_for(const std::string& name,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // All events share one deadline: with 200 ms in all, an event skipped after 150 ms leaves
        // about 50 ms for the next.
        auto text = next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!text) return std::nullopt;
        if (event_name(*text) == name) return text;
        skipped.push_back(*text);
    }
    return std::nullopt;
}

int set_switch(const std::string& simulation_socket, int address, bool closed) {
    return http(simulation_socket,
                "/switches/" + std::to_string(address) + (closed ? "/close" : "/open"))
        .status;
}

bool subscribe(StreamClient& client, const std::string& simulation_socket, int address,
               const std::string& name) {
    using namespace std::chrono_literals;
    // Each attempt waits up to 200 ms and then 20 ms more, so 100 of them take about 22 s plus the
    // requests. The switch is opened again even on success, so it is never left closed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        set_switch(simulation_socket, address, true);
        const bool seen = client.wait_for(name, 200ms).has_value();
        set_switch(simulation_socket, address, false);
        std::this_thread::sleep_for(20ms);  // past the bounce time: the next press counts
        if (seen) return true;
    }
    return false;
}

std::string event_name(const std::string& json) {
    return nlohmann::json::parse(json).at("name").get<std::string>();
}

CommandStorm::CommandStorm(std::string socket_path, std::vector<std::string> paths, int count)
    : socket_path(std::move(socket_path)), paths(std::move(paths)) {
    for (int c = 0; c < count; ++c) {
        clients.emplace_back([this, c] {
            // Each thread starts at its own index: with three paths, client 1 asks for paths 1, 2,
            // 0, 1 and so on. `paths` must not be empty, as its size is the divisor.
            for (size_t i = static_cast<size_t>(c); !stopping; ++i) {
                try {
                    http(this->socket_path, this->paths[i % this->paths.size()]);
                    // Counts every reply whatever its status; only a call that throws goes
                    // uncounted.
                    ++answers;
                } catch (const std::exception&) {  // refused once the server stops
                }
            }
        });
    }
}

void CommandStorm::stop() {
    stopping = true;
    // The flag is read between requests, so a join waits for the request in hand. Joined threads
    // are no longer joinable, which lets the destructor call this again.
    for (auto& client : clients)
        if (client.joinable()) client.join();
}

int never_reading_client(int port) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const int tiny = 1024;
    // Set before connecting, because TCP settles its window scaling during the handshake.
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        return -1;
    }
    return client;
}

}  // namespace tiltor_test

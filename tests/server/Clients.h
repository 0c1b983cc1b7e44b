#pragma once
// Clients of the server's three interfaces, as a game program would use them.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tiltor_test {

struct HttpReply {
    int status;
    std::string reason;
    std::string content_type;
    std::string body;
    /// The refusal's code ("no_such_item", …) from its Tiltor-Refusal header; empty: none.
    std::string refusal;
};

/// Sends `request` over `session` and reads the whole reply.
HttpReply exchange(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request);

/// One request over a local socket (a new connection per request).
HttpReply http(const std::string& socket_path, const std::string& path,
               const std::string& method = "GET");

/// Sends `bytes` as they are over a new connection to a local socket and returns all the
/// server answers until it closes (at most 30 s).
std::string raw_exchange(const std::string& socket_path, const std::string& bytes);
/// The same over a connection made already (a TCP one, say).
std::string raw_exchange(Poco::Net::StreamSocket socket, const std::string& bytes);

/// Reads until the server closes the connection or `limit` passes; true when it closed (or
/// reset it).
bool closed_by_server(Poco::Net::StreamSocket& socket, std::chrono::seconds limit);

/// A client of the event stream: splits the byte stream into JSON objects.
class StreamClient {
public:
    explicit StreamClient(int port);
    /// The next complete JSON text, or none within `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    /// Reads events until one named `name` arrives and returns its text; every event read on
    /// the way is kept in `skipped`. None when it does not come within `timeout`.
    std::optional<std::string> wait_for(
        const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> skipped;
    /// Sends a ping and waits for the pong: from then on every accepted change reaches this
    /// client. Events that arrive meanwhile are kept for next().
    bool ping(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close() { socket.close(); }
    /// Sends `text` to the server (a subscription such as {"releases":true}).
    void send(const std::string& text) {
        socket.sendBytes(text.data(), static_cast<int>(text.size()));
    }

private:
    Poco::Net::StreamSocket socket;
    std::string buffer;
    std::deque<std::string> early;  // events read while waiting for a pong
};

/// Commands that keep arriving: `clients` threads send `paths` over and over (a refusal once the
/// server stops is expected) from construction until stop() or destruction.
class CommandStorm {
public:
    CommandStorm(std::string socket_path, std::vector<std::string> paths, int clients = 4);
    ~CommandStorm() { stop(); }
    /// Commands answered so far.
    int answered() const { return answers; }
    /// Joins the clients. Idempotent.
    void stop();

private:
    const std::string socket_path;
    const std::vector<std::string> paths;
    std::atomic<bool> stopping{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> clients;
};

/// A raw connection to the event stream with a tiny receive buffer, for a client that never
/// reads; returns the socket (the caller closes it), -1 when the connection fails.
int never_reading_client(int port);

/// Closes or opens a switch of the simulated matrix; returns the reply's status.
int set_switch(const std::string& simulation_socket, int address, bool closed);

/// A connection receives events only once the server has registered it: presses the switch
/// (address, name) until `client` sees it. Returns whether it did within about 20 s.
bool subscribe(StreamClient& client, const std::string& simulation_socket, int address,
               const std::string& name);

/// The "name" of an event's JSON text.
std::string event_name(const std::string& json);

}  // namespace tiltor_test

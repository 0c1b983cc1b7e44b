#pragma once

#include <Poco/Net/TCPServerConnection.h>

#include <atomic>
#include <memory>

#include "input/EventHandler.h"
#include "networking/input/ClientRequests.h"
#include "networking/input/ConnectionRegistry.h"
#include "utility/BlockingQueue.h"

namespace tiltor_driver::networking::input {

/// One client of the event stream: every event the input driver distributes is queued here and
/// written to the socket, as its JSON text, by the connection's own thread. Releases are written
/// only to a client that asked for them; what the client sends is read between events. A client
/// that falls too far behind (more than `backlog_limit` events or 1 MiB waiting) is cut off with
/// one warning, so it cannot make the server's memory grow.
class InputSocketHandler : public Poco::Net::TCPServerConnection,
                           public tiltor_driver::input::EventHandler {
public:
    InputSocketHandler(const Poco::Net::StreamSocket& socket,
                       std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
                       std::shared_ptr<ConnectionRegistry> registry, size_t backlog_limit);
    /// Unregisters from the driver (waiting for a delivery under way) before the queue goes.
    ~InputSocketHandler() override;

    /// The connection's loop: pop, send, until the client goes or close() is called.
    void run() override;
    /// Queues the event (or cuts a client off that is too far behind); returns at once. Called
    /// on the driver's delivery thread.
    void handle(tiltor_driver::input::Event& event) override;
    /// Releases are queued too; run() decides whether the client gets them.
    bool wants_releases() const override { return true; }
    bool handles_quickly() const override { return true; }
    /// Ends run() soon, also while it waits for an event or a slow client. Thread-safe.
    void close();

private:
    void send_all(const std::string& text);
    /// Reads whatever the client has sent, without waiting.
    void read_requests();

    static constexpr size_t MAX_BACKLOG_BYTES = 1 << 20;

    /// What an event costs in the backlog: its text, about.
    static size_t backlog_bytes(const tiltor_driver::input::Event& event);

    const size_t backlog_limit;
    const std::string peer;
    std::atomic<size_t> waiting{0};
    std::atomic<size_t> waiting_bytes{0};
    bool cut_off = false;  // the delivery thread only
    utility::BlockingQueue<tiltor_driver::input::Event> queue;
    std::atomic<bool> closing{false};
    ClientRequests requests;  // the connection's thread only
    bool peer_sends = true;   // until the client has closed its side
    const std::shared_ptr<ConnectionRegistry> registry;
};

}  // namespace tiltor_driver::networking::input

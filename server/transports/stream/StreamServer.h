#pragma once
// The event stream (TCP): the network loop accepts clients and writes to all of them without
// blocking, so the number of threads does not grow with the number of clients. Each event is
// turned into its JSON text once, on the input driver's delivery thread, and handed to the loop.
// Serves from construction; the destructor, once the loop has stopped, closes every connection
// (an event handed over meanwhile stays on the stopped loop) and then stops taking events.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <set>

#include "tiltor/input/EventHandler.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/Subscription.h"
#include "tiltor/utility/Log.h"
#include "transports/stream/StreamConnection.h"

namespace tiltor_driver::server::stream {

/// What the stream has done so far.
struct StreamStatistics {
    uint64_t events = 0;  // events sent out (each once, whatever the number of clients)
    size_t clients = 0;   // connected now
};

class StreamServer : public tiltor_driver::input::EventHandler {
public:
    /// Listens on every interface at `port` (throws boost::system::system_error naming the
    /// port when it cannot), served by `loop`; a client more than `backlog_limit` events behind
    /// is cut off; past MOST_CLIENTS at once, a new client is closed (one warning a flood).
    StreamServer(std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
                 boost::asio::io_context& loop, int port, size_t backlog_limit, utility::Log& log);
    ~StreamServer() override;
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    /// Delivery thread: the event's text, made once, is handed to the loop.
    void handle(tiltor_driver::input::Event& event) override;

    /// Thread-safe.
    StreamStatistics statistics() const;
    /// The port it listens on (the system's choice when it was given 0).
    int port() const { return listening_port; }

private:
    void accept();
    /// Closes a client past MOST_CLIENTS at once.
    void refuse(boost::asio::ip::tcp::socket socket);
    void forget(StreamConnection* connection);
    template <typename Action>
    void each_connection(Action action);

    // Enough for every game, display and tool a machine has; far fewer than the descriptors
    // the other front ends need beside them.
    static constexpr size_t MOST_CLIENTS = 256;

    const size_t backlog_limit;
    utility::Log& log;
    boost::asio::io_context& loop;
    boost::asio::ip::tcp::acceptor acceptor;
    const int listening_port;
    boost::asio::steady_timer retry;  // after a failed accept (no file descriptor left)
    std::set<std::shared_ptr<StreamConnection>> connections;  // the loop's thread only
    bool refusing = false;  // warned of a flood past MOST_CLIENTS (the loop's thread only)
    std::atomic<uint64_t> events{0};
    std::atomic<size_t> clients{0};
    const tiltor_driver::input::Subscription subscription;
};

}  // namespace tiltor_driver::server::stream

#pragma once
// One client of the event stream, served by the stream's event loop (every member runs on the
// loop's thread). Events wait in the client's own queue, highest priority first, and are
// written without blocking; a client that falls too far behind is cut off with one warning.

#include <boost/asio/ip/tcp.hpp>
#include <boost/heap/priority_queue.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tiltor/utility/Log.h"
#include "transports/stream/ClientRequests.h"

namespace tiltor_driver::server::stream {

/// An event's JSON text, made once for every client.
struct Text {
    int priority;
    std::shared_ptr<const std::string> bytes;
    bool released;
};

class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
public:
    /// `closed` is called once when the connection ends, whoever ends it; a client cut off is
    /// said to `log`.
    StreamConnection(boost::asio::ip::tcp::socket socket, size_t backlog_limit,
                     std::function<void(StreamConnection*)> closed, utility::Log& log);

    /// Starts reading what the client sends.
    void start();
    /// Queues an event's text for the client (releases only when it asked for them).
    void send(const Text& text);
    /// Ends the connection now.
    void close();

    const std::string& peer() const { return peer_address; }

private:
    utility::Log& log;
    struct Waiting {
        int priority;
        uint64_t order;
        std::shared_ptr<const std::string> bytes;
        bool operator<(const Waiting& other) const {
            return priority != other.priority ? priority < other.priority : order > other.order;
        }
    };

    void read();
    /// Queues the text, or cuts the client off (one warning) when it would pass the backlog
    /// limit; false when it did.
    bool queue_within_limit(int priority, std::shared_ptr<const std::string> bytes);
    void queue(int priority, std::shared_ptr<const std::string> bytes);
    void write();

    static constexpr size_t MAX_BACKLOG_BYTES = 1 << 20;
    static constexpr size_t MOST_TEXTS_PER_WRITE = 64;

    boost::asio::ip::tcp::socket socket;
    const size_t backlog_limit;
    const std::function<void(StreamConnection*)> closed;
    const std::string peer_address;
    boost::heap::priority_queue<Waiting> waiting;
    size_t waiting_bytes = 0;
    uint64_t queued = 0;
    std::vector<std::shared_ptr<const std::string>> writing;  // the texts of the write under way
    ClientRequests requests;
    char received[1024];
    bool ended = false;
};

}  // namespace tiltor_driver::server::stream

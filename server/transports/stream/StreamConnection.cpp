/*
 * Runs two independent chains of asynchronous operations on one socket: reads that feed the
 * client's requests, and writes that drain its queue. Each completion handler starts the next step
 * of its chain and holds a shared pointer, so the connection outlives pending operations. Texts
 * move from `waiting` to `writing` when a write begins, and an empty `writing` means that none is
 * under way. close() sets `ended`, which both handlers test before touching anything else.
 */
#include "transports/stream/StreamConnection.h"

#include <boost/asio/write.hpp>
#include <climits>

#include "transports/TcpAcceptor.h"

namespace tiltor_driver::server::stream {
namespace {

constexpr int SEND_BUFFER_BYTES = 64 * 1024;

}  // namespace

StreamConnection::StreamConnection(boost::asio::ip::tcp::socket socket, size_t backlog_limit,
                                   std::function<void(StreamConnection*)> closed, utility::Log& log)
    : log(log),
      socket(std::move(socket)),
      backlog_limit(backlog_limit),
      closed(std::move(closed)),
      peer_address(server::peer_address(this->socket)) {
    // A small kernel buffer: what a slow client has not read yet waits in the queue, where it
    // is counted, rather than in megabytes of socket buffer.
    boost::system::error_code ignored;
    this->socket.set_option(boost::asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
    this->socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void StreamConnection::start() { read(); }

// The connection must already be owned by a shared_ptr, since shared_from_this() throws otherwise;
// this is why reading begins in start() and not in the constructor.
void StreamConnection::read() {
    socket.async_read_some(
        boost::asio::buffer(received),
        [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
            if (self->ended) return;
            // End-of-file too: a client that has closed is forgotten now, not at the next event.
            if (error) return self->close();
            self->requests.feed(self->received, size);
            for (auto& answer : self->requests.take_answers()) {
                // Pongs count toward the backlog like events: unanswered pings cannot grow it.
                if (!self->queue_within_limit(
                        INT_MAX, std::make_shared<const std::string>(std::move(answer))))
                    return;
            }
            self->read();
        });
}

void StreamConnection::send(const Text& text) {
    if (ended || (text.released && !requests.wants_releases())) return;
    queue_within_limit(text.priority, text.bytes);
}

bool StreamConnection::queue_within_limit(int priority, std::shared_ptr<const std::string> bytes) {
    // With a limit of 100, a text arriving while 100 wait makes 101 and ends the connection. Texts
    // in the write under way are not counted, as write() has taken them off both totals.
    if (waiting.size() + 1 > backlog_limit || waiting_bytes + bytes->size() > MAX_BACKLOG_BYTES) {
        TILTOR_LOG(log, warning) << "Event stream client " + peer_address + " fell more than " +
                                        std::to_string(backlog_limit) +
                                        " events (or 1 MiB) behind and was disconnected";
        close();
        return false;
    }
    queue(priority, std::move(bytes));
    return true;
}

void StreamConnection::queue(int priority, std::shared_ptr<const std::string> bytes) {
    waiting_bytes += bytes->size();
    // The running number keeps texts of equal priority in arrival order, because the heap alone
    // promises no order among equals.
    waiting.push({priority, queued++, std::move(bytes)});
    // Only one async_write may be under way on the socket, or the bytes of two texts could
    // interleave; a running write picks this text up when it completes.
    if (writing.empty()) write();
}

void StreamConnection::write() {
    std::vector<boost::asio::const_buffer> buffers;
    while (!waiting.empty() && writing.size() < MOST_TEXTS_PER_WRITE) {
        // The buffers only point at the bytes, so `writing` shares ownership of them until the
        // handler clears it.
        writing.push_back(waiting.top().bytes);
        waiting_bytes -= writing.back()->size();
        waiting.pop();
        buffers.emplace_back(boost::asio::buffer(*writing.back()));
    }
    boost::asio::async_write(
        socket, buffers,
        [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            if (self->ended) return;
            if (error) return self->close();
            self->writing.clear();
            if (!self->waiting.empty()) self->write();
        });
}

void StreamConnection::close() {
    if (ended) return;
    // Set before the socket is closed and the callback runs, so a repeated close() returns at once
    // and the handlers of aborted operations do nothing.
    ended = true;
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    closed(this);
}

}  // namespace tiltor_driver::server::stream

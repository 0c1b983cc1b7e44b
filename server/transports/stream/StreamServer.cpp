#include "transports/stream/StreamServer.h"

#include <boost/asio/post.hpp>

#include "transports/TcpAcceptor.h"

namespace tiltor_driver::server::stream {

using boost::asio::ip::tcp;

StreamServer::StreamServer(std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
                           boost::asio::io_context& loop, int port, size_t backlog_limit,
                           utility::Log& log)
    : backlog_limit(backlog_limit),
      log(log),
      loop(loop),
      acceptor(listening_acceptor(loop, "", port)),
      listening_port(acceptor.local_endpoint().port()),
      retry(loop),
      subscription(input_driver->subscribe(
          *this, tiltor_driver::input::SubscriptionOptions().quickly().with_releases())) {
    boost::asio::post(loop, [this] { accept(); });
}

StreamServer::~StreamServer() {
    // The loop has stopped: nothing else touches the connections.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    each_connection([](StreamConnection& connection) { connection.close(); });
}

void StreamServer::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error == boost::asio::error::operation_aborted) return;  // shutting down
        if (error) {
            TILTOR_LOG(log, warning)
                << "Event stream: cannot accept a client (" + error.message() + "); trying again";
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](const boost::system::error_code& cancelled) {
                if (!cancelled) accept();
            });
            return;
        }
        if (connections.size() >= MOST_CLIENTS) {
            refuse(std::move(socket));
            return accept();
        }
        refusing = false;
        auto connection = std::make_shared<StreamConnection>(
            std::move(socket), backlog_limit, [this](StreamConnection* c) { forget(c); }, log);
        connections.insert(connection);
        clients = connections.size();
        connection->start();
        accept();
    });
}

void StreamServer::refuse(tcp::socket socket) {
    // Every client past the limit is closed; the warning is said once a flood, not per client.
    if (!refusing) {
        TILTOR_LOG(log, warning) << "Event stream: " + std::to_string(MOST_CLIENTS) +
                                        " clients connected already; refusing " +
                                        peer_address(socket) + " and any more until one leaves";
    }
    refusing = true;
    boost::system::error_code ignored;
    socket.close(ignored);
}

void StreamServer::forget(StreamConnection* connection) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == connection) {
            connections.erase(it);  // its handlers in flight keep it alive until they have run
            break;
        }
    }
    clients = connections.size();
}

void StreamServer::handle(tiltor_driver::input::Event& event) {
    Text text{event.priority, std::make_shared<const std::string>(event.getJsonString()),
              event.released};
    ++events;
    boost::asio::post(loop, [this, text = std::move(text)] {
        each_connection([&](StreamConnection& connection) { connection.send(text); });
    });
}

template <typename Action>
void StreamServer::each_connection(Action action) {
    // The action may end the connection, which takes it out of the set: step past it first.
    for (auto next = connections.begin(); next != connections.end();) {
        const auto connection = *next++;
        action(*connection);
    }
}

StreamStatistics StreamServer::statistics() const { return {events.load(), clients.load()}; }

}  // namespace tiltor_driver::server::stream

/*
 * Runs each connection through accept(), admit() and a cycle of read() and judge() until its
 * request is whole, then hand_on() gives the descriptor to Poco's dispatcher, or refuse() answers
 * with an error. Every way out passes through release(), which marks the peer gone and takes it
 * off the waiting list. Handlers already queued see that mark and do nothing. The peers and the
 * list have no lock, so they belong to the loop's thread, and the destructor may run only after
 * the loop has stopped.
 */
#include "transports/http/RequestGate.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/StreamSocket.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <sstream>

#include "transports/http/ReadAheadSocket.h"

namespace tiltor_driver::server {
namespace {

boost::asio::generic::stream_protocol protocol_of(const Poco::Net::ServerSocket& socket) {
    const int family = socket.address().af();
    return {family, family == AF_UNIX ? 0 : IPPROTO_TCP};
}

}  // namespace

RequestGate::RequestGate(boost::asio::io_context& loop, const Poco::Net::ServerSocket& listening,
                         Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                         Poco::ThreadPool& threads, Poco::Net::HTTPServerParams::Ptr parameters,
                         const GateLimits& limits, std::string name, utility::Log& log)
    : loop(loop),
      limits(limits),
      name(std::move(name)),
      log(log),
      acceptor(loop, protocol_of(listening), ::dup(listening.impl()->sockfd())),
      retry(loop),
      dispatcher(new Poco::Net::TCPServerDispatcher(
          new Poco::Net::HTTPServerConnectionFactory(parameters, handlers), threads, parameters)) {
    // Posted, so that the first accept starts on the loop's thread, like all later ones. The
    // acceptor works on a duplicate descriptor; closing it leaves the caller's open.
    boost::asio::post(loop, [this] { accept(); });
}

RequestGate::~RequestGate() {
    // The loop has stopped: nothing else touches the peers.
    boost::system::error_code ignored;
    // Each close() below erases its peer from the list, which is what ends the loop.
    acceptor.close(ignored);
    retry.cancel();
    while (!waiting.empty()) close(*waiting.front());
    dispatcher->stop();  // requests handed on but not begun are dropped; begun ones finish
    dispatcher->release();
}

void RequestGate::accept() {
    acceptor.async_accept([this](const boost::system::error_code& error, Protocol::socket socket) {
        if (error == boost::asio::error::operation_aborted) return;  // shutting down
        if (error) {
            // Once until an accept succeeds again: no descriptor left lasts, and so would the
            // lines.
            if (!accept_failing) {
                TILTOR_LOG(log, warning) << name + ": cannot accept a connection (" +
                                                error.message() + "); trying again every 100 ms";
            }
            accept_failing = true;
            // A connection still in the queue would make an immediate accept fail again, and the
            // loop would spin; the pause prevents that.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](const boost::system::error_code& cancelled) {
                if (!cancelled) accept();
            });
            return;
        }
        accept_failing = false;
        admit(std::move(socket));
        accept();
    });
}

void RequestGate::admit(Protocol::socket socket) {
    // The oldest waiting peer has had the longest to send its request: it goes first.
    if (waiting.size() >= limits.waiting_connections) close(*waiting.front());
    auto peer = std::make_shared<Peer>(std::move(socket), loop);
    // The peer keeps its own position, so release() erases it without a search; list iterators
    // survive changes to other elements.
    peer->place = waiting.insert(waiting.end(), peer);
    // Set once and not renewed by reads, so sending a byte at a time buys no more time.
    peer->deadline.expires_after(limits.request_time);
    peer->deadline.async_wait([this, peer](const boost::system::error_code& cancelled) {
        // Testing `cancelled` is not enough: a timer that had expired before cancel() still
        // delivers its handler without an error.
        if (!cancelled && !peer->gone) close(*peer);
    });
    read(peer);
}

void RequestGate::read(const std::shared_ptr<Peer>& peer) {
    peer->socket.async_read_some(boost::asio::buffer(peer->buffer),
                                 [this, peer](const boost::system::error_code& error, size_t size) {
                                     if (peer->gone) return;
                                     // The end of the stream comes as an error too: a client that
                                     // stops sending before its request is whole gets no answer.
                                     if (error) return close(*peer);
                                     peer->received.append(peer->buffer.data(), size);
                                     judge(peer);
                                 });
}

void RequestGate::judge(const std::shared_ptr<Peer>& peer) {
    using Poco::Net::HTTPResponse;
    switch (frame_request(peer->received, limits.sizes)) {
        case RequestFraming::incomplete:
            return read(peer);
        case RequestFraming::complete:
            return hand_on(peer);
        case RequestFraming::malformed:
            return refuse(peer, HTTPResponse::HTTP_BAD_REQUEST);
        case RequestFraming::header_too_large:
            return refuse(peer, HTTPResponse::HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE);
        case RequestFraming::body_too_large:
            return refuse(peer, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE);
    }
}

void RequestGate::hand_on(const std::shared_ptr<Peer>& peer) {
    // Comes first, so that the deadline can no longer close a socket that is about to belong to
    // Poco.
    release(*peer);
    boost::system::error_code error;
    // Asio gives up the descriptor here; otherwise the peer's destructor would close it under the
    // thread serving it.
    const int descriptor = peer->socket.release(error);
    if (error) return;
    // Poco's threads read and write blocking, as on a socket they accepted themselves.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    dispatcher->enqueue(
        Poco::Net::StreamSocket(new ReadAheadSocket(descriptor, std::move(peer->received))));
}

void RequestGate::refuse(const std::shared_ptr<Peer>& peer, int status) {
    Poco::Net::HTTPResponse response(Poco::Net::HTTPMessage::HTTP_1_1,
                                     static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setKeepAlive(false);
    std::ostringstream text;
    response.write(text);
    const std::string bytes = text.str();
    // A few dozen bytes into a socket nothing was written to: they fit, or the peer has gone.
    (void)::send(peer->socket.native_handle(), bytes.data(), bytes.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL);
    close(*peer);
}

// The list may hold one of the last references: the caller or a pending handler must keep the peer
// alive beyond the erase.
void RequestGate::release(Peer& peer) {
    peer.gone = true;
    waiting.erase(peer.place);
    peer.deadline.cancel();
}

void RequestGate::close(Peer& peer) {
    // A second close would erase through an iterator that is no longer valid.
    if (peer.gone) return;
    release(peer);
    boost::system::error_code ignored;
    peer.socket.shutdown(Protocol::socket::shutdown_both, ignored);
    peer.socket.close(ignored);
}

}  // namespace tiltor_driver::server

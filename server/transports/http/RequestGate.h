#pragma once
// An HTTP front end's door, on the network loop: it accepts every connection and holds it until
// its request has arrived whole (header and body within one deadline and within set sizes),
// and only then hands it to a thread of Poco's HTTP machinery, which carries it out and closes
// it. Idle and slow peers hold a descriptor and a little memory each, never a thread; past a
// set number of them the oldest is closed. A request that cannot be served is answered here
// (400, 413, 431) and closed. Serves from construction; the destructor, once the loop has
// stopped, closes what still waits and stops handing requests on (the caller joins `threads`).

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <array>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "tiltor/utility/Log.h"
#include "transports/http/RequestFraming.h"

namespace tiltor_driver::server {

struct GateLimits {
    std::chrono::milliseconds request_time;  // from the connection to its whole request
    size_t waiting_connections;              // held for their requests at once, at most
    RequestLimits sizes;
};

class RequestGate {
public:
    /// Takes over `listening` (local or TCP); `handlers` serve on `threads`, at most
    /// `parameters`' thread count at once. `name` says in warnings which front end it is.
    RequestGate(boost::asio::io_context& loop, const Poco::Net::ServerSocket& listening,
                Poco::Net::HTTPRequestHandlerFactory::Ptr handlers, Poco::ThreadPool& threads,
                Poco::Net::HTTPServerParams::Ptr parameters, const GateLimits& limits,
                std::string name, utility::Log& log);
    ~RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

private:
    using Protocol = boost::asio::generic::stream_protocol;
    struct Peer {
        Peer(Protocol::socket socket, boost::asio::io_context& loop)
            : socket(std::move(socket)), deadline(loop) {}
        Protocol::socket socket;
        boost::asio::steady_timer deadline;
        std::string received;
        std::array<char, 4096> buffer{};
        std::list<std::shared_ptr<Peer>>::iterator place;
        bool gone = false;  // closed, answered or handed on: its handlers do nothing more
    };

    void accept();
    void admit(Protocol::socket socket);
    void read(const std::shared_ptr<Peer>& peer);
    void judge(const std::shared_ptr<Peer>& peer);
    void hand_on(const std::shared_ptr<Peer>& peer);
    /// Answers the status (no body, "Connection: Close") and closes.
    void refuse(const std::shared_ptr<Peer>& peer, int status);
    /// Takes the peer out of the waiting list and cancels its deadline.
    void release(Peer& peer);
    void close(Peer& peer);

    boost::asio::io_context& loop;
    const GateLimits limits;
    const std::string name;
    utility::Log& log;
    boost::asio::basic_socket_acceptor<Protocol> acceptor;
    boost::asio::steady_timer retry;  // after a failed accept (no descriptor left)
    bool accept_failing = false;      // warned of it already
    Poco::Net::TCPServerDispatcher* const dispatcher;
    std::list<std::shared_ptr<Peer>> waiting;  // oldest first; the loop's thread only
};

}  // namespace tiltor_driver::server

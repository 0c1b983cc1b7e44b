/*
 * Opens the listening socket, then builds a gate that passes its requests to the handler factory
 * on a pool of at most 24 threads (16 pushes and 8 more). The stop flag is shared with the factory
 * and, through it, with the open pushes.
 */
#include "transports/panel/PanelServer.h"

#include <Poco/Net/SocketAddress.h>

#include "transports/TcpListener.h"
#include "transports/http/HttpParameters.h"
#include "transports/panel/PanelRequestHandlerFactory.h"

namespace tiltor_driver::server::panel {
namespace {

// Each open panel holds a thread for its push; the other requests have threads of their own.
constexpr int MAX_PANEL_THREADS = PanelRequestHandlerFactory::MOST_PUSHES + 8;

}  // namespace

PanelServer::PanelServer(const PanelSources& sources, boost::asio::io_context& loop,
                         const std::string& address, int port, utility::Log& log)
    : stopping(std::make_shared<std::atomic<bool>>(false)), threads(1, MAX_PANEL_THREADS) {
    const Poco::Net::SocketAddress where(address, static_cast<Poco::UInt16>(port));
    const Poco::Net::ServerSocket listening = listen_tcp(where);
    listening_port = listening.address().port();
    gate = std::make_unique<RequestGate>(
        loop, listening, new PanelRequestHandlerFactory(sources, where, stopping), threads,
        gated_http_parameters(MAX_PANEL_THREADS), gate_limits(), "Panel", log);
}

// The flag must be set before joinAll, which would otherwise wait for pushes whose pages stay
// open; the gate, which uses the pool, goes before the join.
PanelServer::~PanelServer() {
    *stopping = true;
    gate.reset();
    threads.joinAll();
}

}  // namespace tiltor_driver::server::panel

#include "server/transports/panel/PanelServer.h"

#include <Poco/Net/SocketAddress.h>

#include "server/transports/TcpListener.h"
#include "server/transports/http/HttpParameters.h"
#include "server/transports/panel/PanelRequestHandlerFactory.h"

namespace tiltor_driver::server::panel {
namespace {

// Each open panel holds a thread for its push.
constexpr int MAX_PANEL_THREADS = 8;

}  // namespace

PanelServer::PanelServer(const PanelSources& sources, const std::string& address, int port)
    : stopping(std::make_shared<std::atomic<bool>>(false)), threads(1, MAX_PANEL_THREADS) {
    const Poco::Net::SocketAddress where(address, static_cast<Poco::UInt16>(port));
    server = std::make_unique<Poco::Net::HTTPServer>(
        new PanelRequestHandlerFactory(sources, where, stopping), threads, listen_tcp(where),
        http_parameters(MAX_PANEL_THREADS));
    server->start();
}

PanelServer::~PanelServer() {
    *stopping = true;
    server->stop();
    threads.joinAll();
}

}  // namespace tiltor_driver::server::panel

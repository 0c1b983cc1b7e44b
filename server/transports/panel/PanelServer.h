#pragma once
// The browser panel: a single page, the machine's state pushed over a WebSocket, and controls
// that go through the command handler. Serves from construction to destruction; the
// destructor ends the open pushes and joins every thread.

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <memory>
#include <string>

#include "server/transports/panel/PanelState.h"

namespace tiltor_driver::server::panel {

class PanelServer {
public:
    /// Listens on address:port (throws Poco::Net::NetException when it cannot). Switches can be
    /// pressed when the machine runs on the simulated board.
    PanelServer(const PanelSources& sources, const std::string& address, int port);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    /// The port it listens on (the system's choice when it was given 0).
    int port() const { return server->port(); }

private:
    const std::shared_ptr<std::atomic<bool>> stopping;
    Poco::ThreadPool threads;
    std::unique_ptr<Poco::Net::HTTPServer> server;
};

}  // namespace tiltor_driver::server::panel

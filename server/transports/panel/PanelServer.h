#pragma once
// The browser panel: a single page, the machine's state pushed over a WebSocket, and controls
// that go through the command handler. Requests come whole through a RequestGate on the
// network loop. Serves from construction to destruction; the destructor (once the loop has
// stopped) ends the open pushes and joins every thread.

#include <Poco/ThreadPool.h>

#include <atomic>
#include <memory>
#include <string>

#include "tiltor/utility/Log.h"
#include "transports/http/RequestGate.h"
#include "transports/panel/PanelState.h"

namespace tiltor_driver::server::panel {

class PanelServer {
public:
    /// Listens on address:port (throws Poco::Net::NetException when it cannot), its requests
    /// read by `loop`. Switches can be pressed when the machine runs on the simulated board.
    PanelServer(const PanelSources& sources, boost::asio::io_context& loop,
                const std::string& address, int port, utility::Log& log);
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    /// The port it listens on (the system's choice when it was given 0).
    int port() const { return listening_port; }

private:
    const std::shared_ptr<std::atomic<bool>> stopping;
    Poco::ThreadPool threads;
    int listening_port = 0;
    std::unique_ptr<RequestGate> gate;
};

}  // namespace tiltor_driver::server::panel

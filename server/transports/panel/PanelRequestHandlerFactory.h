#pragma once
// The panel's requests:
//   GET  /                          the page
//   GET  /state                     the machine's state (JSON)
//   GET  /push                      WebSocket: the state again whenever it changes
//   POST /command/<command path>    a command, as on the command socket
//   POST /switches/<name>/press     simulated board: closed past its bounce time, then opened
//   POST /switches/<name>/toggle    simulated board: closed or opened, and left so
// A request from another origin (its Origin header is not this panel's), or naming a host that
// is not this panel's, is refused with 403 before anything happens; one without a Host header
// with 400. At most MOST_PUSHES pushes are open at once: one more is answered 503.

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <memory>

#include "transports/command_socket/CommandSocket.h"
#include "transports/panel/Afterglow.h"
#include "transports/panel/PanelState.h"
#include "transports/panel/RecentSwitches.h"

namespace tiltor_driver::server::panel {

class PanelRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    static constexpr int MOST_PUSHES = 16;

    /// `bound`: where the panel listens; `stopping` ends open pushes.
    PanelRequestHandlerFactory(const PanelSources& sources, Poco::Net::SocketAddress bound,
                               std::shared_ptr<const std::atomic<bool>> stopping);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    /// Empty when the request may be served, else why not.
    std::string refusal(const Poco::Net::HTTPServerRequest& request) const;

    const PanelSources sources;
    const Poco::Net::SocketAddress bound;
    const std::shared_ptr<const std::atomic<bool>> stopping;
    CommandSocket commands;
    const std::shared_ptr<RecentSwitches> recent;
    const std::shared_ptr<Afterglow> afterglow;
    const std::shared_ptr<std::atomic<int>> open_pushes;  // shared with the pushes open
};

}  // namespace tiltor_driver::server::panel

#pragma once
// The panel's requests:
//   GET  /                          the page
//   GET  /state                     the machine's state (JSON)
//   GET  /push                      WebSocket: the state again whenever it changes
//   POST /command/<command path>    a command, as on the command socket
//   POST /switches/<name>/press     simulated board: closed past its bounce time, then opened
//   POST /switches/<name>/toggle    simulated board: closed or opened, and left so
// A request from another origin (its Origin header is not this panel's), or naming a host that
// is not this panel's, is refused with 403 before anything happens.

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <memory>

#include "gpio/SimulatedBoard.h"
#include "networking/output/CommandTargets.h"
#include "networking/output/OutputRequestHandlerFactory.h"
#include "networking/panel/Afterglow.h"
#include "networking/panel/RecentSwitches.h"

namespace tiltor_driver::networking::panel {

class PanelRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    /// `simulated`: the board switches are pressed on, none unless the machine runs on the
    /// simulated board; `bound`: where the panel listens; `stopping` ends open pushes.
    PanelRequestHandlerFactory(CommandTargets targets,
                               std::shared_ptr<gpio::SimulatedBoard> simulated,
                               Poco::Net::SocketAddress bound,
                               std::shared_ptr<const std::atomic<bool>> stopping);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    /// Empty when the request may be served, else why not.
    std::string refusal(const Poco::Net::HTTPServerRequest& request) const;

    const CommandTargets targets;
    const std::shared_ptr<gpio::SimulatedBoard> simulated;
    const Poco::Net::SocketAddress bound;
    const std::shared_ptr<const std::atomic<bool>> stopping;
    OutputRequestHandlerFactory commands;
    const std::shared_ptr<RecentSwitches> recent;
    const std::shared_ptr<Afterglow> afterglow;
};

}  // namespace tiltor_driver::networking::panel

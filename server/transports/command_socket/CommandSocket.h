#pragma once
// The command socket's routes: /<kind>/<item>/<action>/<value> becomes a machine Command (the
// path alone says what to do: method, query, headers and body are ignored), plus /activate,
// /deactivate, /watchdog and /status. Every request feeds the machine's watchdog; each answered
// one is recorded in the command log.

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "history/CommandLog.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server {

class CommandSocket : public Poco::Net::HTTPRequestHandlerFactory {
public:
    /// `status` answers /status; `log` (may be null) records each answered command.
    CommandSocket(machine::Machine& machine, std::function<nlohmann::json()> status,
                  std::shared_ptr<history::CommandLog> log);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    machine::Machine& machine;
    const std::function<nlohmann::json()> status;
    const std::shared_ptr<history::CommandLog> log;
};

}  // namespace tiltor_driver::server

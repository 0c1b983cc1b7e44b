#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "networking/output/CommandTargets.h"

namespace tiltor_driver::networking {

/// Makes an OutputRequestHandler for every request, and feeds the watchdog (if there is one)
/// with each. Owned by the HTTP server.
class OutputRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit OutputRequestHandlerFactory(CommandTargets targets);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    const CommandTargets targets;
};

}  // namespace tiltor_driver::networking

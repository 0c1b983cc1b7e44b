#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>

#include "output/OutputDriver.h"
#include "safety/Watchdog.h"

namespace tiltor_driver::networking {

/// Makes an OutputRequestHandler for every request, and feeds the watchdog (if there is one)
/// with each. Owned by the HTTP server.
class OutputRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    OutputRequestHandlerFactory(std::shared_ptr<output::OutputDriver> output_driver,
                                std::shared_ptr<safety::Watchdog> watchdog);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    const std::shared_ptr<output::OutputDriver> output_driver;
    const std::shared_ptr<safety::Watchdog> watchdog;
};

}  // namespace tiltor_driver::networking

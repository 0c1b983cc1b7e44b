#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>

#include "output/OutputDriver.h"

namespace tiltor_driver::networking {

/// Makes an OutputRequestHandler for every request. Owned by the HTTP server.
class OutputRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit OutputRequestHandlerFactory(std::shared_ptr<output::OutputDriver> output_driver);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    const std::shared_ptr<output::OutputDriver> output_driver;
};

}  // namespace tiltor_driver::networking

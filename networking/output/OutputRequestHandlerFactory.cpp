#include "networking/output/OutputRequestHandlerFactory.h"

#include "networking/output/OutputRequestHandler.h"

namespace tiltor_driver::networking {

OutputRequestHandlerFactory::OutputRequestHandlerFactory(
    std::shared_ptr<output::OutputDriver> output_driver)
    : output_driver(std::move(output_driver)) {}

Poco::Net::HTTPRequestHandler* OutputRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    return new OutputRequestHandler(output_driver);
}

}  // namespace tiltor_driver::networking

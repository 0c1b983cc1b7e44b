#include "networking/output/OutputRequestHandlerFactory.h"

#include "networking/output/OutputRequestHandler.h"

namespace tiltor_driver::networking {

OutputRequestHandlerFactory::OutputRequestHandlerFactory(
    std::shared_ptr<output::OutputDriver> output_driver, std::shared_ptr<safety::Watchdog> watchdog)
    : output_driver(std::move(output_driver)), watchdog(std::move(watchdog)) {}

Poco::Net::HTTPRequestHandler* OutputRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    if (watchdog) watchdog->feed();
    return new OutputRequestHandler(output_driver);
}

}  // namespace tiltor_driver::networking

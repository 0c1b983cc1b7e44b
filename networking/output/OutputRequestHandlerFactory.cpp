/*
 * Builds the handler for each command request, first feeding the watchdog if there is one, and
 * returns it wrapped by the command log's recording when a log is set.
 */
#include "networking/output/OutputRequestHandlerFactory.h"

#include "networking/output/OutputRequestHandler.h"

namespace tiltor_driver::networking {

OutputRequestHandlerFactory::OutputRequestHandlerFactory(CommandTargets targets)
    : targets(std::move(targets)) {}

Poco::Net::HTTPRequestHandler* OutputRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    if (targets.watchdog) targets.watchdog->feed();
    auto* handler = new OutputRequestHandler(targets);
    return targets.log ? targets.log->recording(handler) : handler;
}

}  // namespace tiltor_driver::networking

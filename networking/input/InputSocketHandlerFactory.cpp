/*
 * Hands each accepted socket to a new handler, together with the driver, registry and limit given
 * once at construction.
 */
#include "networking/input/InputSocketHandlerFactory.h"

#include "networking/input/InputSocketHandler.h"

namespace tiltor_driver::networking::input {

InputSocketHandlerFactory::InputSocketHandlerFactory(
    std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
    std::shared_ptr<ConnectionRegistry> registry, size_t backlog_limit)
    : input_driver(std::move(input_driver)),
      registry(std::move(registry)),
      backlog_limit(backlog_limit) {}

Poco::Net::TCPServerConnection* InputSocketHandlerFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
    // The handler's constructor already registers it and starts queuing events, before run() is
    // called.
    return new InputSocketHandler(socket, input_driver, registry, backlog_limit);
}

}  // namespace tiltor_driver::networking::input

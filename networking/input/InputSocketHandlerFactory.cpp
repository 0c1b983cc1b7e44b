#include "networking/input/InputSocketHandlerFactory.h"

#include "networking/input/InputSocketHandler.h"

namespace tiltor_driver::networking::input {

InputSocketHandlerFactory::InputSocketHandlerFactory(
    std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
    std::shared_ptr<ConnectionRegistry> registry)
    : input_driver(std::move(input_driver)), registry(std::move(registry)) {}

Poco::Net::TCPServerConnection* InputSocketHandlerFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
    return new InputSocketHandler(socket, input_driver, registry);
}

}  // namespace tiltor_driver::networking::input

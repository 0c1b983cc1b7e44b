/*
 * Declares the link between the TCP server and the event stream: the server calls
 * createConnection() with a socket, and the handler it gets back shares this factory's driver and
 * registry.
 */
#pragma once

#include <Poco/Net/TCPServerConnectionFactory.h>

#include <memory>

#include "input/InputDriver.h"
#include "networking/input/ConnectionRegistry.h"

namespace tiltor_driver::networking::input {

/// Makes an InputSocketHandler for every accepted connection. Owned by the TCP server.
class InputSocketHandlerFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    InputSocketHandlerFactory(std::shared_ptr<tiltor_driver::input::InputDriver> input_driver,
                              std::shared_ptr<ConnectionRegistry> registry, size_t backlog_limit);

    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    const std::shared_ptr<tiltor_driver::input::InputDriver> input_driver;
    const std::shared_ptr<ConnectionRegistry> registry;
    // Counted in events and applied to each connection separately, not to their sum.
    const size_t backlog_limit;
};

}  // namespace tiltor_driver::networking::input

#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

namespace tiltor_driver::server {

/// Listens on `address`. SO_REUSEADDR lets a restarted server take its port at once; unlike
/// Poco's default, SO_REUSEPORT stays off, so a second server on a port already in use fails
/// instead of silently sharing the port's connections with the first.
inline Poco::Net::ServerSocket listen_tcp(const Poco::Net::SocketAddress& address) {
    Poco::Net::ServerSocket socket;
    socket.bind(address, true, false);
    socket.listen();
    return socket;
}

}  // namespace tiltor_driver::server

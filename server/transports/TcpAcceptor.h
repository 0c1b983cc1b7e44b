#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace tiltor_driver::server {

/// An event loop's listening socket on address:port (an empty address: every IPv4 interface).
/// SO_REUSEADDR lets a restarted server take its port at once; SO_REUSEPORT stays off, so a
/// second server on a port in use fails (boost::system::system_error) instead of sharing it.
inline boost::asio::ip::tcp::acceptor listening_acceptor(boost::asio::io_context& loop,
                                                         const std::string& address, int port) {
    using boost::asio::ip::tcp;
    const tcp::endpoint where(address.empty()
                                  ? boost::asio::ip::address(boost::asio::ip::address_v4::any())
                                  : boost::asio::ip::make_address(address),
                              static_cast<unsigned short>(port));
    tcp::acceptor acceptor(loop);
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen();
    return acceptor;
}

/// "address:port" of the socket's peer, "(gone)" when it has left already.
inline std::string peer_address(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) return "(gone)";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace tiltor_driver::server

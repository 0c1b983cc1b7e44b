#pragma once

#include <Poco/Net/ServerSocket.h>

#include <string>

namespace tiltor_driver::server {

/// The directory and name joined with exactly one "/".
std::string socket_path(const std::string& directory, const std::string& name);

/// Binds a listening local socket at `path`. A missing directory is created with mode 0700; one
/// that is not this user's, or that others may write in, is refused; a socket file that nobody
/// listens on any more is removed first. Throws Poco::Exception with a
/// message naming the path when another server listens there or the bind fails.
Poco::Net::ServerSocket listen_on_local_socket(const std::string& path);

/// Removes the socket file at `path` once its server has stopped, so that a client can tell a
/// stopped server from a wrong directory. Anything that is not a socket is left alone.
void remove_local_socket(const std::string& path);

}  // namespace tiltor_driver::server

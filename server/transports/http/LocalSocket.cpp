/*
 * Opens a Unix domain socket inside a directory that must belong to the server's own user.
 * listen_on_local_socket creates the directory if needed, checks its type, owner and write
 * permissions, clears away a socket nobody answers on, and then binds. remove_local_socket takes
 * the socket file away again.
 */
#include "transports/http/LocalSocket.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tiltor_driver::server {
namespace {

void create_private_directory(const std::filesystem::path& directory) {
    // Parents are made first: for /a/b/c with only /a present, the recursion returns at /a, then
    // makes /a/b and /a/b/c. The empty test ends it for a relative path.
    if (directory.empty() || std::filesystem::exists(directory)) return;
    create_private_directory(directory.parent_path());
    // EEXIST is accepted because another process may make the directory after the test above;
    // check_private_directory then judges what is there.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Poco::IOException("Cannot create the runtime directory " + directory.string() + ": " +
                                std::strerror(errno));
    }
}

std::string octal(mode_t mode) {
    char text[8];
    // The mask drops the file type bits: a directory's 040755 is shown as 0755.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whoever may write in the directory could have put a socket of theirs where a client looks
// for the server's: only a directory of this user's own, which nobody else may write in, will do.
void check_private_directory(const std::filesystem::path& directory) {
    struct stat status {};
    // lstat does not follow a symbolic link, so a link to a directory is refused below as no
    // directory.
    if (lstat(directory.c_str(), &status) != 0) {
        throw Poco::IOException("Cannot use the runtime directory " + directory.string() + ": " +
                                std::strerror(errno));
    }
    const std::string fix = "remove it, or set XDG_RUNTIME_DIR to a directory of this user's own";
    if (!S_ISDIR(status.st_mode)) {
        throw Poco::IOException("The runtime directory " + directory.string() +
                                " is not a directory; " + fix);
    }
    if (status.st_uid != geteuid()) {
        throw Poco::IOException("The runtime directory " + directory.string() +
                                " belongs to another user (uid " + std::to_string(status.st_uid) +
                                "); " + fix);
    }
    // Only write bits count: mode 0755 passes, while 0775 is refused for its group write bit.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw Poco::IOException("The runtime directory " + directory.string() +
                                " is writable by others (mode " + octal(status.st_mode) +
                                "); make it private (chmod 700), " + fix);
    }
}

// Tries to connect, since a socket file can outlive its server; any Poco error counts as nobody
// listening.
bool someone_listens(const std::string& path) {
    try {
        Poco::Net::StreamSocket probe;
        probe.connect(Poco::Net::SocketAddress(path));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

std::string socket_path(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

Poco::Net::ServerSocket listen_on_local_socket(const std::string& path) {
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    create_private_directory(directory);
    check_private_directory(directory);
    struct stat status {};
    // Only a socket is ever removed: a regular file of that name is left alone, and the bind below
    // fails.
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        if (someone_listens(path)) {
            throw Poco::ExistsException("Another server is already listening on " + path);
        }
        std::filesystem::remove(path);  // left behind by a server that has gone
    }
    try {
        return Poco::Net::ServerSocket(Poco::Net::SocketAddress(path), 64);
    } catch (const Poco::Exception& error) {
        throw Poco::IOException("Cannot listen on " + path + ": " + error.displayText());
    }
}

void remove_local_socket(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        std::error_code ignored;  // gone already: fine
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace tiltor_driver::server

/*
 * Gives out the bytes that were read ahead until they are used up, then passes to the socket;
 * peeking, counting and polling keep to the same order.
 */
#include "transports/http/ReadAheadSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tiltor_driver::server {

ReadAheadSocket::ReadAheadSocket(poco_socket_t descriptor, std::string read_ahead)
    : StreamSocketImpl(descriptor), read_ahead(std::move(read_ahead)) {}

ReadAheadSocket::~ReadAheadSocket() { std::lock_guard<std::mutex> lock(mutex); }

int ReadAheadSocket::receiveBytes(void* buffer, int length, int flags) {
    std::unique_lock<std::mutex> lock(mutex);
    if (unread() == 0 || length <= 0) {
        lock.unlock();
        return StreamSocketImpl::receiveBytes(buffer, length, flags);
    }
    // One read never mixes the two: with 10 bytes left and room for 100 it returns 10, and the
    // next call reads the socket.
    const size_t count = std::min(unread(), static_cast<size_t>(length));
    std::memcpy(buffer, read_ahead.data() + taken, count);
    if ((flags & MSG_PEEK) == 0) taken += count;
    return static_cast<int>(count);
}

int ReadAheadSocket::available() {
    size_t left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left = unread();
    }
    return static_cast<int>(left) + StreamSocketImpl::available();
}

bool ReadAheadSocket::poll(const Poco::Timespan& timeout, int mode) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The kernel does not know of these bytes, so polling the socket alone could time out with
        // data at hand.
        if ((mode & SELECT_READ) != 0 && unread() > 0) return true;
    }
    return StreamSocketImpl::poll(timeout, mode);
}

}  // namespace tiltor_driver::server

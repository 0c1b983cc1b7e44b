#pragma once
// A connection handed from the network loop to Poco's HTTP machinery, with the bytes the loop
// has already read from it: Poco's reads take those first, then the socket's own.

#include <Poco/Net/StreamSocketImpl.h>

#include <mutex>
#include <string>

namespace tiltor_driver::server {

class ReadAheadSocket final : public Poco::Net::StreamSocketImpl {
public:
    /// Takes ownership of the connected, blocking socket `descriptor`.
    ReadAheadSocket(poco_socket_t descriptor, std::string read_ahead);

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int available() override;
    bool poll(const Poco::Timespan& timeout, int mode) override;

protected:
    ~ReadAheadSocket() override;

private:
    /// Bytes left of what was read ahead; under `mutex`.
    size_t unread() const { return read_ahead.size() - taken; }

    // The thread serving the connection reads these; the last reference, and with it this
    // object, may go on the network loop's thread after it. Poco's reference count orders the
    // two, but out of the sanitizers' sight: the mutex says so where ThreadSanitizer sees it.
    std::mutex mutex;
    std::string read_ahead;
    size_t taken = 0;
};

}  // namespace tiltor_driver::server

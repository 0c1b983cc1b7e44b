#pragma once
// The server's own messages on standard error, each line written whole, so that lines of other
// threads (the driver's, the simulated board's on standard output) cannot cut into it; under the
// systemd journal with its syslog priority in front and no colours (see utility/Journal.h).
// Thread-safe.

#include <Poco/Channel.h>
#include <Poco/Message.h>

namespace tiltor_driver::server {

class LineChannel : public Poco::Channel {
public:
    /// Makes it the channel of every logger, existing and later ones.
    static void install();

    void log(const Poco::Message& message) override;
};

}  // namespace tiltor_driver::server

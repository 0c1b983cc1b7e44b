#pragma once
// The server's own messages under the systemd journal: standard error, one line each with its
// syslog priority in front and no colours (see utility/Journal.h). Thread-safe.

#include <Poco/Channel.h>
#include <Poco/Message.h>

namespace tiltor_driver::networking {

class JournalChannel : public Poco::Channel {
public:
    /// Makes it the channel of every logger (existing and later ones) when the journal takes
    /// the server's output; does nothing otherwise.
    static void install_if_under_journal();

    void log(const Poco::Message& message) override;
};

}  // namespace tiltor_driver::networking

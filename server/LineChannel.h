#pragma once
// Poco's own loggers (the application frame's) onto the server's sink, so that their lines are
// written as the server's are (see utility/JournalLog.h). Thread-safe.

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <memory>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::server {

class LineChannel : public Poco::Channel {
public:
    explicit LineChannel(std::shared_ptr<utility::Log> sink) : sink(std::move(sink)) {}

    /// Makes a channel onto `log` the channel of every logger, existing and later ones; they
    /// keep `log` alive.
    static void install(std::shared_ptr<utility::Log> log);

    void log(const Poco::Message& message) override;

private:
    const std::shared_ptr<utility::Log> sink;
};

}  // namespace tiltor_driver::server

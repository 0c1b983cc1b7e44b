#include "LineChannel.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include <iostream>

#include "tiltor/utility/Journal.h"

namespace tiltor_driver::server {
namespace {

int syslog_priority(Poco::Message::Priority priority) {
    switch (priority) {
        case Poco::Message::PRIO_FATAL:
        case Poco::Message::PRIO_CRITICAL:
            return LOG_CRIT;
        case Poco::Message::PRIO_ERROR:
            return LOG_ERR;
        case Poco::Message::PRIO_WARNING:
            return LOG_WARNING;
        case Poco::Message::PRIO_NOTICE:
            return LOG_NOTICE;
        case Poco::Message::PRIO_INFORMATION:
            return LOG_INFO;
        default:
            return LOG_DEBUG;
    }
}

}  // namespace

void LineChannel::install() {
    Poco::AutoPtr<LineChannel> channel(new LineChannel);
    // The root first: loggers made later take their parent's channel.
    Poco::Logger::root().setChannel(channel);
    Poco::Logger::setChannel("", channel);
}

void LineChannel::log(const Poco::Message& message) {
    // One write per line, so lines of several threads do not interleave.
    std::clog << utility::journal::line(syslog_priority(message.getPriority()), message.getText()) +
                     "\n"
              << std::flush;
}

}  // namespace tiltor_driver::server

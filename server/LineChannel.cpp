/*
 * Routes what Poco's loggers report into the server's own log. install() attaches one shared
 * channel to the loggers; Poco then hands log() the messages that pass a logger's level, and their
 * priority is mapped to a severity on the way.
 */
#include "LineChannel.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

namespace tiltor_driver::server {
namespace {

utility::Severity severity_of(Poco::Message::Priority priority) {
    switch (priority) {
        case Poco::Message::PRIO_FATAL:
        case Poco::Message::PRIO_CRITICAL:
            return utility::Severity::critical;
        case Poco::Message::PRIO_ERROR:
            return utility::Severity::error;
        case Poco::Message::PRIO_WARNING:
            return utility::Severity::warning;
        case Poco::Message::PRIO_NOTICE:
            return utility::Severity::notice;
        case Poco::Message::PRIO_INFORMATION:
            return utility::Severity::info;
        // Poco's debug and trace priorities both end up here.
        default:
            return utility::Severity::debug;
    }
}

}  // namespace

void LineChannel::install(std::shared_ptr<utility::Log> log) {
    // The AutoPtr takes over the reference the new channel starts with; each logger adds its own,
    // so the channel outlives this function.
    Poco::AutoPtr<LineChannel> channel(new LineChannel(std::move(log)));
    // The root first: loggers made later take their parent's channel.
    Poco::Logger::root().setChannel(channel);
    Poco::Logger::setChannel("", channel);
}

void LineChannel::log(const Poco::Message& message) {
    sink->write(severity_of(message.getPriority()), message.getSource(), message.getText());
}

}  // namespace tiltor_driver::server

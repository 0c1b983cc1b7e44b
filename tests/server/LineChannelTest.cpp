/*
 * Sends one message per Poco priority through a LineChannel and checks the newest line in the log
 * that all the cases share.
 */
#include <gtest/gtest.h>

#include <memory>

#include "LineChannel.h"
#include "support/CapturingLog.h"

using tiltor_driver::server::LineChannel;
using tiltor_driver::utility::Severity;

// Poco's own lines reach the server's sink with their text and a severity of the same weight.
TEST(LineChannel, PocoPrioritiesBecomeSeverities) {
    auto log = std::make_shared<tiltor_test::CapturingLog>();
    LineChannel channel(log);
    // Eight priorities fold into six severities: fatal joins critical, and trace joins debug.
    const std::vector<std::pair<Poco::Message::Priority, Severity>> cases = {
        {Poco::Message::PRIO_FATAL, Severity::critical},
        {Poco::Message::PRIO_CRITICAL, Severity::critical},
        {Poco::Message::PRIO_ERROR, Severity::error},
        {Poco::Message::PRIO_WARNING, Severity::warning},
        {Poco::Message::PRIO_NOTICE, Severity::notice},
        {Poco::Message::PRIO_INFORMATION, Severity::info},
        {Poco::Message::PRIO_DEBUG, Severity::debug},
        {Poco::Message::PRIO_TRACE, Severity::debug},
    };
    for (const auto& [priority, severity] : cases) {
        SCOPED_TRACE(priority);
        // The priority's number in the text tells neighbouring cases apart, so a line left by the
        // fatal case cannot pass for the critical one.
        channel.log(Poco::Message("source", "text " + std::to_string(priority), priority));
        const auto lines = log->lines();
        // Stops the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().severity, severity);
        EXPECT_EQ(lines.back().text, "text " + std::to_string(priority));
    }
}

// A machine that can no longer run as it should ends the run once, saying why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ServiceEnd.h"

using tiltor_driver::server::service::ServiceEnd;

// Ends one ServiceEnd twice and checks through its two callbacks that the first call alone writes
// a line and asks for the stop, the second reason being dropped.
TEST(ServiceEnd, TheFirstEndSaysWhyAndAsksForTheStopOnceLaterOnesDoNothing) {
    std::vector<std::string> said;
    int stops = 0;
    ServiceEnd end([&](const std::string& line) { said.push_back(line); }, [&] { ++stops; });
    EXPECT_FALSE(end.ended());
    end.end("the heartbeat stopped for good (the scanner made no progress for 15 ms)");
    end.end("something else");
    EXPECT_TRUE(end.ended());
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(said.size(), 1u);
    // Searching from position 0 backwards matches only at the start, so more text may follow the
    // reason.
    EXPECT_EQ(said[0].rfind("Ending the service with a failure status: the heartbeat stopped for "
                            "good (the scanner made no progress for 15 ms)",
                            0),
              0u)
        << said[0];
}

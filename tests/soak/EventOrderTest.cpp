// The soak's order check accepts exactly what the server promises: priority first, then the
// order of scan passes; closures that may share a pass come in any order.
#include <gtest/gtest.h>

#include "soak/EventOrder.h"

using namespace tiltor_soak;

namespace {

struct Case {
    const char* what;
    Round round;
    std::vector<Received> received;
    bool sound;
};

}  // namespace

TEST(SoakEventOrder, RoundsAreCheckedAgainstTheOrderThePassesPromise) {
    const std::vector<Case> cases = {
        {"closing order", {{"A"}, {"B"}}, {{"A", 1}, {"B", 1}}, true},
        {"later burst overtakes by priority", {{"A"}, {"B"}}, {{"B", 2}, {"A", 1}}, true},
        {"later burst overtakes on equal priority", {{"A"}, {"B"}}, {{"B", 1}, {"A", 1}}, false},
        {"one burst in scan order", {{"C", "B"}}, {{"B", 1}, {"C", 1}}, true},
        {"a burst's event overtakes an earlier burst's",
         {{"A"}, {"C", "B"}},
         {{"B", 1}, {"A", 1}, {"C", 1}},
         false},
        {"an event missing", {{"A"}, {"B"}}, {{"A", 1}}, false},
        {"a switch never closed", {{"A"}}, {{"Z", 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_events({c.received}, {c.round}, "Spinner").empty(), c.sound);
    }
}

TEST(SoakEventOrder, ChatterIsLeftOutButCountedAlikeForEveryClient) {
    const std::vector<Round> rounds = {{{"A"}}};
    EXPECT_TRUE(
        check_events({{{"Spinner", 1}, {"A", 1}}, {{"A", 1}, {"Spinner", 1}}}, rounds, "Spinner")
            .empty());
    EXPECT_EQ(check_events({{{"Spinner", 1}, {"A", 1}}, {{"A", 1}}}, rounds, "Spinner").size(), 1u);
}

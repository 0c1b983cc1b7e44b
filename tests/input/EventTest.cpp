/*
 * Checks Event as a plain value: its JSON text, its comparisons, and what its construction logs.
 * Events are built directly, without a driver. Only the logging test hands them a log, whose
 * captured lines it then counts.
 */
#include <gtest/gtest.h>

#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "tiltor/input/Event.h"

using tiltor_driver::input::Event;

TEST(Event, JsonTextIsCompactWithKeysInByteOrder) {
    struct Case {
        uint8_t address;
        int priority;
        std::string name;
        std::string json;
    };
    // Valid UTF-8 passes through unescaped, while the lone byte 0xFF becomes U+FFFD (EF BF BD).
    // That row's JSON is no raw string, since its \x escapes must turn into bytes.
    const std::vector<Case> cases = {
        {12, 3, "Outhole", R"({"address":12,"name":"Outhole","priority":3})"},
        {0, 0, "", R"({"address":0,"name":"","priority":0})"},
        {255, -7, "neg", R"({"address":255,"name":"neg","priority":-7})"},
        {1, 1, "say \"hi\"\\", R"({"address":1,"name":"say \"hi\"\\","priority":1})"},
        {1, 1, "tab\there\nnew\x01", R"({"address":1,"name":"tab\there\nnew\u0001","priority":1})"},
        {1, 1, "\x1f\b\f\r", R"({"address":1,"name":"\u001f\b\f\r","priority":1})"},
        {2, 5, "Schläger ✓", R"({"address":2,"name":"Schläger ✓","priority":5})"},
        {2, 5, "bad \xff", "{\"address\":2,\"name\":\"bad \xEF\xBF\xBD\",\"priority\":5}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Event(c.address, c.priority, c.name).getJsonString(), c.json);
    }
    EXPECT_EQ(Event(12, 3, "Outhole").getJsonString().size(), 44u);
    EXPECT_EQ(Event(0, 0, "").getJsonString().size(), 36u);
}

// Equality and order use different fields: a equals b yet sorts before it (5 < 7), while a and c
// tie at 5, neither less, yet are unequal.
TEST(Event, EqualityByNameOrderByPriority) {
    Event a(1, 5, "same"), b(9, 7, "same"), c(1, 5, "other");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_TRUE(Event(0, -1, "x") < Event(0, 0, "y"));
}

// The line keeps the place driver.log has always shown for it.
TEST(Event, ConstructionGivenALogLogsOnceCopiesNever) {
    tiltor_test::CapturingLog log;
    {
        Event original(12, 3, "Outhole", log);
        Event copy = original;
        Event assigned(0, 0, "x", log);
        assigned = original;
        Event plain(5, 5, "plain");
    }
    // Read after the scope closes, so a line logged by a destructor would count too. The two
    // expected come from original and assigned.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Created event: Outhole, address: 12");
    EXPECT_EQ(lines[1].text, "Created event: x, address: 0");
    EXPECT_EQ(lines[0].function, "tiltor_driver::input::Event::Event(uint8_t, int, std::string)");
    EXPECT_EQ(Event(1, 1, "t").last_activation.time_since_epoch().count(), 0);
}

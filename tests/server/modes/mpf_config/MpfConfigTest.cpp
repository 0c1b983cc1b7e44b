// The MPF config --mpf-config writes: the start button is one switch, found by a word of its
// name, and said in a comment.
#include <gtest/gtest.h>

#include "modes/mpf_config/MpfConfig.h"
#include "support/TestMachine.h"

using namespace tiltor_driver;

// Writes an input matrix for each case, generates the MPF config from it and searches the text for
// the tag. A case with a tagged name expects one tag, on that switch's line; a case with an empty
// one expects no tag and the comment that says so.
TEST(MpfConfigTest, TheStartTagGoesToOneSwitchNamedStart) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // at addresses 1, 2, …
        std::string tagged;              // the MPF name tagged start; empty: none
    };
    const std::vector<Case> cases = {
        {"a word, not a part of one", {"Restart Lane", "Start Button"}, "s_start_button"},
        {"the first of two", {"Start", "Start Button"}, "s_start"},
        {"none", {"Restart Lane", "Upstart"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tiltor_test::TemporaryDirectory directory;
        auto documents = tiltor_test::write_documents(directory, R"({"rules": []})");
        std::string matrix = R"({"global_bounce_time": 0, "input_matrix": [)";
        for (size_t i = 0; i < c.names.size(); ++i) {
            matrix += (i ? "," : "") + std::string(R"({"name": ")") + c.names[i] +
                      R"(", "address": )" + std::to_string(i + 1) + R"(, "priority": 1})";
        }
        documents.matrix = directory.write("named.json", matrix + "]}");
        const std::string config = server::mpf::mpf_config(documents, "127.0.0.1", 5963);
        const size_t first = config.find("tags: start");
        // Without a tag, first is npos and npos + 1 wraps to 0, so this searches the whole text
        // again and still finds nothing.
        EXPECT_EQ(config.find("tags: start", first + 1), std::string::npos) << config;
        if (c.tagged.empty()) {
            EXPECT_EQ(first, std::string::npos) << config;
            EXPECT_NE(config.find("No switch is named start"), std::string::npos);
        } else {
            ASSERT_NE(first, std::string::npos) << config;
            // The tag stands on its switch's line, so what lies between the line's start and its
            // first colon is the switch's key, indented by four spaces.
            const size_t line = config.rfind('\n', first) + 1;
            EXPECT_EQ(config.substr(line, config.find(':', line) - line), "    " + c.tagged);
        }
    }
}

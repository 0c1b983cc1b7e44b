// --check's status 0 means the start will work: every document read as the start reads it
// (the rules too, none of them set up), and what the Pi's board would refuse of the pins said
// as warnings on the simulated board.
#include <gtest/gtest.h>

#include <sstream>

#include "modes/check/BringUpCheck.h"
#include "support/Capture.h"
#include "support/Documents.h"

using namespace tiltor_driver::server;

namespace {

// Only the documents that differ between cases are kept here; the loop below writes the same
// fixtures for the others. An empty rule list is the default, and each case overrides both members
// by position, lamps first.
struct Documents {
    std::string lamps = tiltor_test::LAMPS;
    std::string rules = R"({"rules": []})";
};

// Replaces the one occurrence of `from` in `text`.
std::string changed(std::string text, const std::string& from, const std::string& to) {
    // The search takes the first match, so `from` must occur once. EXPECT is used because a gtest
    // ASSERT cannot return from a function that yields a value.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Calling replace with npos would throw std::out_of_range; without a match the text comes back
    // unchanged and the test is already marked failed.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(BringUpCheckTest, StatusZeroOnlyWhenTheStartWouldWork) {
    // Each entry of `said` must occur somewhere in the report, in any order, and no entry of
    // `not_said` may; an empty list checks nothing.
    struct Case {
        std::string what;
        Documents documents;
        int status;
        std::vector<std::string> said, not_said;
    };
    const std::string sling =
        R"({"rules": [{"name": "sling", "switch": "Slingshot", "pulse": "Kicker"}]})";
    // Warnings leave the status at 0, problems make it 1: address 9 lands on GPIO 3 and is only
    // warned about, while the unknown switch "Sling" counts as a problem.
    const std::vector<Case> cases = {
        {"a machine with a rule",
         {tiltor_test::LAMPS, sling},
         0,
         {"result: the machine can be driven"},
         {"problem:"}},
        {"a rule naming no switch",
         {tiltor_test::LAMPS, changed(sling, R"("Slingshot")", R"("Sling")")},
         1,
         {R"(problem: rule_config.json: rule "sling": switch "Sling" names no switch of the )"
          "matrix",
          "result: the machine cannot be driven (1 problem)"},
         {}},
        {"an empty rule document",
         {tiltor_test::LAMPS, ""},
         1,
         {"problem: Configuration file ", "result: the machine cannot be driven"},
         {}},
        {"a lamp on GPIO 3 beside expanders",
         {changed(tiltor_test::LAMPS, R"("address": 17)", R"("address": 9)"), sling},
         0,
         {R"(warning: lamp_config.json: lamp "c": address gives pin 9, which is GPIO 3 )"
          "(SDA/SCL), the I2C bus the expanders hang on; use another pin: the Pi refuses this",
          "result: the machine can be driven"},
         {}},
        {"a lamp on a pin with no GPIO line",
         {changed(tiltor_test::LAMPS, R"("address": 17)", R"("address": 18)"), sling},
         0,
         {R"(warning: lamp_config.json: lamp "c": address gives pin 18, which has no GPIO )"
          "line on the Pi's header"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tiltor_test::TemporaryDirectory directory;
        ServerSettings settings;
        // The reports expected above say lamp_config.json or rule_config.json, not the names
        // written here, so these file names can change freely.
        settings.input_config = directory.write("pins.json", tiltor_test::INPUT_PINS);
        settings.matrix_config = directory.write("matrix.json", tiltor_test::MATRIX);
        settings.solenoid_config = directory.write("solenoids.json", tiltor_test::SOLENOIDS);
        settings.lamp_config = directory.write("lamps.json", c.documents.lamps);
        settings.sound_config = directory.write("sounds.json", tiltor_test::SOUNDS);
        settings.display_config = directory.write("displays.json", tiltor_test::DISPLAYS);
        settings.rule_config = directory.write("rules.json", c.documents.rules);
        std::ostringstream report;
        // No case expects -1, so a check that never ran cannot pass as a result.
        int status = -1;
        tiltor_test::stdout_lines([&] { status = check::bring_up_check(settings, report); });
        EXPECT_EQ(status, c.status) << report.str();
        // Matching by substring lets an expected text stop before a part that varies, as "problem:
        // Configuration file " does.
        for (const auto& text : c.said)
            EXPECT_NE(report.str().find(text), std::string::npos) << report.str();
        for (const auto& text : c.not_said)
            EXPECT_EQ(report.str().find(text), std::string::npos) << report.str();
    }
}

}  // namespace

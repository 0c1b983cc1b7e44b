// The settings come from one table: options, server_config.json keys and the README's list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ServerSettings.h"
#include "tiltor/config/ConfigError.h"

using tiltor_driver::server::ServerSettings;

// The loop runs over the settings table itself, so a setting added there without README text fails
// here. The reverse isn't checked: a README entry for a setting no longer in the table goes
// unnoticed.
TEST(ServerSettings, EverySettingIsListedInTheReadmeAsOptionAndKey) {
    std::ifstream file(TILTOR_README);
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    // A README that cannot be opened leaves the text empty; stopping here gives one failure
    // instead of two for nearly every setting.
    ASSERT_FALSE(readme.empty());
    for (const auto& setting : ServerSettings::definitions()) {
        SCOPED_TRACE(setting.name);
        // The "=" ends the name, so a setting whose name begins a longer one is not found inside
        // it.
        EXPECT_NE(readme.find("--" + setting.name + "="), std::string::npos) << "option";
        if (setting.name != "scan-interval-microseconds") {  // replaced: not shown as a key
            EXPECT_NE(readme.find("\"" + setting.name + "\": "), std::string::npos) << "key";
        }
    }
}

// set() has three outcomes: true for a value taken, ConfigError for a known name with a bad value,
// false for an unknown name.
TEST(ServerSettings, ValuesAreCheckedAsTheyAreSet) {
    struct Case {
        std::string name, value;
        bool accepted;
    };
    // Rules differ by setting: 0 is fine for panel-port but not for input-port, and "any" is
    // refused for output-port. "Any" fails because case counts.
    const std::vector<Case> cases = {
        {"board", "simulated", true},
        {"board", "gpiod", true},
        {"board", "relays", false},
        {"i2c-bus", "1", true},
        {"i2c-bus", "256", false},
        {"gpio-chip", "gpiochip4", true},
        {"input-port", "0", false},
        {"panel-port", "0", true},
        {"lock-memory", "yes", false},
        {"panel-address", "localhost", false},
        {"input-port", "any", true},
        {"lisy-port", "any", true},
        {"panel-port", "Any", false},
        {"output-port", "any", false},
        {"simulated-wires", "66:8,73:48", true},
        {"simulated-wires", "66:64", false},
        {"simulated-wires", "66-8", false},
        {"lisy-document-rules", "keep", true},
        {"lisy-document-rules", "off", false},
        {"heartbeat-pin", "25", true},
        {"heartbeat-pin", "32", false},
        {"settle-nanoseconds", "50", false},
        {"row-settle-nanoseconds", "2000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        // Fresh settings for each case, so no result depends on a value set before.
        ServerSettings settings;
        if (c.accepted) {
            EXPECT_TRUE(settings.set(c.name, c.value, "command line"));
        } else {
            EXPECT_THROW(settings.set(c.name, c.value, "command line"),
                         tiltor_driver::config::ConfigError);
        }
    }
    ServerSettings settings;
    EXPECT_FALSE(settings.set("no-such-setting", "1", "command line"));
    settings.set("board", "gpiod", "command line");
    settings.set("gpio-chip", "gpiochip4", "command line");
    settings.set("i2c-bus", "3", "command line");
    EXPECT_EQ(settings.board, "gpiod");
    EXPECT_EQ(settings.gpio_chip, "gpiochip4");
    EXPECT_EQ(settings.i2c_bus, 3);
    settings.set("simulated-wires", "66:8,73:48", "command line");
    // The extra parentheses keep the commas of the type and the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(settings.simulated_wires, (std::vector<std::pair<int, int>>{{66, 8}, {73, 48}}));
}

// "any" is a port of its own, apart from 0 (no panel, no LISY), and binds as port 0.
TEST(ServerSettings, AnyPortIsNeitherNoneNorANumber) {
    ServerSettings settings;
    settings.set("panel-port", "any", "command line");
    settings.set("lisy-port", "0", "command line");
    EXPECT_EQ(settings.panel_port, ServerSettings::ANY_PORT);
    // Once bound, "any" is 0 too, so "none" has to be recognised from the setting itself, before
    // bind_port().
    EXPECT_EQ(ServerSettings::bind_port(settings.panel_port), 0);
    EXPECT_EQ(settings.lisy_port, 0);
    EXPECT_EQ(ServerSettings::bind_port(5963), 5963);
}

// The record the safe state goes by outlives a reboot where systemd gives a state directory.
TEST(ServerSettings, TheOutputRecordLivesInTheStateDirectory) {
    ServerSettings settings;
    // An inherited value would change the first path.
    unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(settings.output_record_path(), "outputs.json");
    // The variable may list several directories separated by colons; the first is used. It is read
    // at the call, since these settings were made before it was set.
    setenv("STATE_DIRECTORY", "/var/lib/tiltor:/var/lib/other", 1);
    EXPECT_EQ(settings.output_record_path(), "/var/lib/tiltor/outputs.json");
    // STATE_DIRECTORY is still set here, which shows that an explicit path wins over it.
    settings.set("output-record", "/srv/pinball/outputs.json", "command line");
    EXPECT_EQ(settings.output_record_path(), "/srv/pinball/outputs.json");
    // The environment belongs to the whole process, so later tests would see a value left behind.
    unsetenv("STATE_DIRECTORY");
}

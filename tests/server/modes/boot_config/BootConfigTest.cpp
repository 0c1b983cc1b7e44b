// The config.txt line that holds the outputs low from power-on: which lines, what is warned
// about, and what an installed config.txt is read to hold.
#include <gtest/gtest.h>

#include <sstream>

#include "server/modes/boot_config/BootConfig.h"

using namespace tiltor_driver;
using namespace tiltor_driver::server::boot;

TEST(BootConfig, TheOutputsOnTheHeaderInOneLine) {
    gpio::PinPlan plan;
    plan.outputs = {22, 100, 0, 21};  // GPIO 6, an expander's pin, GPIO 17, GPIO 5
    plan.inputs = {27};               // an input: not driven
    const auto lines = output_lines(plan);
    EXPECT_EQ(lines, (std::vector<int>{5, 6, 17}));
    EXPECT_NE(config_lines(lines).find("\ngpio=5,6,17=op,dl\n"), std::string::npos);
    EXPECT_EQ(config_lines({}).find("gpio="), std::string::npos);
}

TEST(BootConfig, LinesWhosePowerOnStateTheFirmwareCannotMendAreWarnedAbout) {
    const auto said = warnings({2, 5, 14, 17});
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0].rfind("GPIO 2 has a 1.8 kOhm pull-up", 0), 0u);
    EXPECT_EQ(said[1].rfind("GPIO 5 is pulled up from power-on", 0), 0u);
    EXPECT_EQ(said[2].rfind("GPIO 14 carries the serial console", 0), 0u);
}

TEST(BootConfig, AnInstalledConfigHoldsOnlyLinesMadeLowOutputs) {
    struct Case {
        std::string text;
        std::set<int> held;
    };
    const std::vector<Case> cases = {
        {"gpio=5,6,13=op,dl\n", {5, 6, 13}},
        {"gpio=0-3=op,dl # the coils\n", {0, 1, 2, 3}},
        {"[pi4]\n gpio = 9 = dl , op \n", {9}},
        {"gpio=17=op,dh\n", {}},
        {"gpio=22=ip,pd\n", {}},
        {"#gpio=4=op,dl\n", {}},
        {"dtparam=i2c_arm=on\ngpio=x-y=op,dl\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream text(c.text);
        EXPECT_EQ(lines_held_low(text), c.held);
    }
}

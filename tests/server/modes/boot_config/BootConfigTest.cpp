// The config.txt line that holds the outputs low from power-on: which lines, what is warned
// about, and what an installed config.txt is read to hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "modes/boot_config/BootConfig.h"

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
        {" gpio = 9 = dl , op \n", {9}},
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

// As the firmware reads it: a section applies only on the Pis it names ([all] again for every
// one), a section it cannot be sure of holds nothing, and an included file counts where it is
// included.
TEST(BootConfig, SectionsAndIncludedFilesCountAsTheFirmwareReadsThem) {
    const std::string pi4 = "raspberrypi,4-model-b brcm,bcm2711";
    const std::string pi400 = "raspberrypi,400 brcm,bcm2711";
    const std::string pi5 = "raspberrypi,5-model-b brcm,bcm2712";
    struct Case {
        std::string text;
        std::string compatible;
        std::set<int> held;
    };
    const std::vector<Case> cases = {
        {"[pi4]\ngpio=9=op,dl\n", pi4, {9}},
        {"[pi4]\ngpio=9=op,dl\n", pi400, {9}},
        {"[pi4]\ngpio=9=op,dl\n", pi5, {}},
        {"[pi4]\ngpio=9=op,dl\n", "", {}},
        {"[pi5]\ngpio=9=op,dl\n[all]\ngpio=10=op,dl\n", pi4, {10}},
        {"[pi5]\n[pi4]\ngpio=9=op,dl\n", pi4, {9}},
        {"[pi4][HDMI:1]\ngpio=9=op,dl\n", pi4, {}},
        {"[none]\ngpio=9=op,dl\n", pi4, {}},
        {"[tryboot]\ngpio=9=op,dl\n", pi4, {}},
        {"[gpio4=1]\ngpio=9=op,dl\n", pi4, {}},
        {"include coils.txt\n", pi4, {5, 6}},
        {"[pi5]\ninclude coils.txt\n", pi4, {}},
        {"include missing.txt\ninclude self.txt\n", pi4, {7}},
    };
    const std::map<std::string, std::string> files = {
        {"coils.txt", "gpio=5,6=op,dl\n"}, {"self.txt", "gpio=7=op,dl\ninclude self.txt\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " on " + c.compatible);
        std::istringstream text(c.text);
        const auto held =
            lines_held_low(text, model_filters(c.compatible),
                           [&](const std::string& name) -> std::unique_ptr<std::istream> {
                               const auto found = files.find(name);
                               if (found == files.end()) return nullptr;
                               return std::make_unique<std::istringstream>(found->second);
                           });
        EXPECT_EQ(held, c.held);
    }
}

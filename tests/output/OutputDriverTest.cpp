#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "DriverFactory.h"
#include "output/items/SevenDigitDisplay.h"
#include "support/Capture.h"
#include "support/DisplayDecoder.h"
#include "support/Documents.h"
#include "utility/wiringPiTesting.h"

using namespace tiltor_driver;
namespace sim = utility::simulation;
using std::string;

namespace {

struct Documents {
    string solenoids = tiltor_test::SOLENOIDS;
    string lamps = tiltor_test::LAMPS;
    string sounds = tiltor_test::SOUNDS;
    string displays = tiltor_test::DISPLAYS;
};

std::shared_ptr<output::OutputDriver> build(const Documents& d) {
    std::istringstream solenoids(d.solenoids), lamps(d.lamps), sounds(d.sounds),
        displays(d.displays);
    return get_OutputDriver(solenoids, lamps, sounds, displays);
}

template <typename T>
std::vector<string> names(const std::vector<std::shared_ptr<T>>& items) {
    std::vector<string> result;
    for (const auto& item : items) result.push_back(item->get_name());
    return result;
}

string replace(string text, const string& from, const string& to) {
    return text.replace(text.find(from), from.size(), to);
}

class OutputDriverTest : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    tiltor_test::TemporaryDirectory directory;
};

}  // namespace

TEST_F(OutputDriverTest, ItemsAreListedAndFoundByNameInNameOrder) {
    auto driver = build({});
    EXPECT_EQ(names(driver->get_lamps()), (std::vector<string>{"a", "b", "c"}));
    EXPECT_EQ(names(driver->get_solenoids()), (std::vector<string>{"Kicker", "Outhole"}));
    EXPECT_EQ(names(driver->get_sounds()), std::vector<string>{"Bell"});
    EXPECT_EQ(names(driver->get_flippers()), std::vector<string>{"Left"});
    EXPECT_EQ(driver->get_displays().size(), 2u);
    EXPECT_TRUE(driver->get_lamp("a"));
    EXPECT_FALSE(driver->get_lamp("A"));
    EXPECT_FALSE(driver->get_solenoid("nosuch"));
    EXPECT_FALSE(driver->get_sound(""));
    EXPECT_FALSE(driver->get_flipper("left"));
    EXPECT_TRUE(driver->get_display(3));
    EXPECT_FALSE(driver->get_display(2));
}

TEST_F(OutputDriverTest, PinsComeFromPinBaseAndAddress) {
    auto driver = build({});
    // Lamps b, a on the expander at 81; c on the Pi's own pin 17.
    for (auto [name, pin] : std::vector<std::pair<string, int>>{{"b", 82}, {"a", 84}, {"c", 17}}) {
        SCOPED_TRACE(name);
        driver->get_lamp(name).value()->activate();
        EXPECT_EQ(sim::level(pin), 1);
    }
    driver->activate_all_flipper_relays();
    EXPECT_EQ(sim::level(103), 1);
    driver->deactivate_all_flipper_relays();
    EXPECT_EQ(sim::level(103), 0);
    driver->deactivate_all_lamps();
    EXPECT_EQ(sim::level(82) + sim::level(84) + sim::level(17), 0);
}

TEST_F(OutputDriverTest, LampTestLightsOneLampAtATimeInNameOrder) {
    auto driver = build({});
    driver->activate_all_lamps();
    sim::WriteRecorder recorder;
    driver->rotate_all_lamps();
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : recorder.writes()) {
        if (w.pin == 82 || w.pin == 84 || w.pin == 17) writes.emplace_back(w.pin, w.value);
    }
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{
                          {84, 1}, {84, 0}, {82, 1}, {82, 0}, {17, 1}, {17, 0}}));
    for (const auto& lamp : driver->get_lamps()) EXPECT_FALSE(lamp->is_activated());
}

TEST_F(OutputDriverTest, SolenoidPulseLengthsComeFromEntryOrDocument) {
    auto driver = build({});
    sim::WriteRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    driver->get_solenoid("Kicker").value()->trigger();  // own value 300 -> 44 ms
    ASSERT_TRUE(sim::wait_until([] { return sim::level(102) == 0; }));
    ASSERT_TRUE(sim::wait_until([&] { return recorder.writes().size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(44));
}

TEST_F(OutputDriverTest, ScoreOnDisplayThreeDecodesFromTheBoard) {
    auto driver = build({});
    sim::WriteRecorder recorder;
    driver->get_display(3).value()->write_score(42);
    ASSERT_TRUE(sim::wait_until(
        [&] { return tiltor_test::decode_display_board(recorder.writes()).latches[3] >= 14; }));
    EXPECT_EQ(tiltor_test::decode_display_board(recorder.writes()).shown[3], "0000042-");
}

TEST_F(OutputDriverTest, DisplaysSwitchOnWhenBuiltAndOffOnCommand) {
    auto driver = build({});
    EXPECT_EQ(sim::level(40), 1);
    driver->deactivate_displays();
    EXPECT_EQ(sim::level(40), 0);
    driver->activate_displays();
    EXPECT_EQ(sim::level(40), 1);
}

TEST_F(OutputDriverTest, ExpandersAreRegisteredOncePerDocumentInStepOrder) {
    Documents d;
    const string shared = R"({"name": "x", "i2c_address": 39, "pin_base": 200})";
    d.solenoids = R"({"port_extenders": [)" + shared +
                  R"(], "deactivation_time_milliseconds": 1, "solenoids": [], "flippers": []})";
    d.lamps = R"({"port_extenders": [)" + shared + R"(], "lamps": []})";
    d.sounds =
        R"({"port_extenders": [)" + shared +
        R"(], "fire_pin": {"address": 1}, "deactivation_time_milliseconds": 1, "sounds": []})";
    build(d);
    auto setups = sim::expander_setups();
    ASSERT_EQ(setups.size(), 3u);
    for (const auto& setup : setups) {
        EXPECT_EQ(setup.pin_base, 200);
        EXPECT_EQ(setup.i2c_address, 39);
    }
}

TEST_F(OutputDriverTest, ExtenderLookupEdgeCases) {
    Documents d;
    d.lamps = R"({"port_extenders": [
        {"name": "e", "i2c_address": 32, "pin_base": 250},
        {"name": "dup", "i2c_address": 33, "pin_base": 10},
        {"name": "dup", "i2c_address": 34, "pin_base": 20}],
      "lamps": [
        {"name": "wrap", "address": 10, "extender": "e"},
        {"name": "unknown", "address": 7, "extender": "nosuch"},
        {"name": "last", "address": 1, "extender": "dup"},
        {"name": "wrap", "address": 60}]})";
    auto driver = build(d);
    const std::vector<std::pair<string, int>> pins = {{"wrap", 4}, {"unknown", 7}, {"last", 21}};
    for (const auto& [name, pin] : pins) {
        SCOPED_TRACE(name);
        driver->get_lamp(name).value()->activate();
        EXPECT_EQ(sim::level(pin), 1);
    }
    EXPECT_EQ(driver->get_lamps().size(), 3u);              // the second "wrap" was dropped
    EXPECT_EQ(sim::pins().at(60).mode, sim::Mode::output);  // ...after it had been built
}

TEST_F(OutputDriverTest, DuplicateDisplayAddressesAreBothRefreshedFirstIsFiled) {
    Documents d;
    d.displays = "{" + tiltor_test::DISPLAY_BOARD + R"(,
      "displays": [{"id": 1, "address": 2, "digits": 7}, {"id": 2, "address": 2, "digits": 8}]})";
    auto driver = build(d);
    EXPECT_EQ(driver->get_displays().size(), 1u);
    auto filed =
        std::dynamic_pointer_cast<output::items::SevenDigitDisplay>(driver->get_display(2).value());
    EXPECT_TRUE(filed);
}

TEST_F(OutputDriverTest, EmptyListsGiveEmptyMaps) {
    Documents d;
    d.solenoids =
        R"({"port_extenders": [], "deactivation_time_milliseconds": 1, "solenoids": [], "flippers": []})";
    d.lamps = R"({"port_extenders": [], "lamps": []})";
    d.sounds =
        R"({"port_extenders": [], "fire_pin": {"address": 1}, "deactivation_time_milliseconds": 1, "sounds": []})";
    d.displays = "{" + tiltor_test::DISPLAY_BOARD + R"(, "displays": []})";
    auto driver = build(d);
    EXPECT_TRUE(driver->get_lamps().empty());
    driver->rotate_all_lamps();
    EXPECT_TRUE(driver->get_displays().empty());
    EXPECT_TRUE(sim::expander_setups().empty());
}

TEST_F(OutputDriverTest, FaultsThatThrow) {
    Documents nine_digits, no_segments, no_json;
    nine_digits.displays = replace(tiltor_test::DISPLAYS, R"("digits": 8)", R"("digits": 9)");
    no_segments.displays = replace(tiltor_test::DISPLAYS, R"("segment_select")", R"("segments")");
    no_json.sounds = "";
    try {
        build(nine_digits);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Display digits can either be 7 or 8");
    }
    EXPECT_THROW(build(no_segments), nlohmann::json::out_of_range);
    EXPECT_THROW(build(no_json), nlohmann::json::parse_error);
}

TEST_F(OutputDriverTest, CorruptedDocumentLogsFileAndKeyAndExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::function<void(Documents&)> corrupt;
        string message;
    };
    const std::vector<Case> cases = {
        {[](Documents& d) { d.lamps = replace(d.lamps, R"("address": 17)", R"("addr": 17)"); },
         "File lamp_config.json seems to be corrupted at address: .*key 'address' not found"},
        {[](Documents& d) {
             d.solenoids = replace(d.solenoids, R"("deactivation_time_milliseconds": 30,)", "");
         },
         "File solenoid_config.json seems to be corrupted at deactivation_time_milliseconds: "},
        {[](Documents& d) { d.sounds = replace(d.sounds, R"("id": 7)", R"("id": "seven")"); },
         "File sound_config.json seems to be corrupted at id: .*type must be number, but is "
         "string"},
        {[](Documents& d) { d.sounds = replace(d.sounds, R"("fire_pin")", R"("fire")"); },
         "File sound_config.json seems to be corrupted at fire_pin: "},
        {[](Documents& d) {
             d.solenoids = replace(d.solenoids, R"("name": "Outhole",)", R"("name": 5,)");
         },
         "File solenoid_config.json seems to be corrupted at name: .*type must be string"},
        {[](Documents& d) { d.displays = replace(d.displays, R"("run": 40)", R"("run": null)"); },
         "File display_config.json seems to be corrupted at run: "},
        {[](Documents& d) {
             d.displays = replace(d.displays, R"("address": 3)", R"("address": 7)");
         },
         "File display_config.json seems to be corrupted at address: display 1 has address 7"},
        {[](Documents& d) {
             d.displays = replace(d.displays, R"("address": 3)", R"("address": 0)");
         },
         "File display_config.json seems to be corrupted at address: display 1 has address 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Documents d;
        c.corrupt(d);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                build(d);
            },
            testing::ExitedWithCode(1), "\\[ERROR\\].*" + c.message);
    }
}

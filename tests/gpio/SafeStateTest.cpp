// The safe state after the server ended: the example machine on the gpiod board, against a
// model of the GPIO chip and of the MCP23017s behind the same seams the device code uses. Every
// output is shown high first, as a dead process leaves it (a Pi keeps a released output driven;
// an MCP23017 keeps its latches), and the safe state must bring down all it can reach whatever
// else fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "gpio/SafeState.h"
#include "gpio/gpiod/GpiodBoard.h"
#include "gpio/gpiod/HeaderPins.h"
#include "gpio/gpiod/SafeStateDrive.h"
#include "gpio/i2c/Mcp23017.h"
#include "safety/OutputRecordFile.h"
#include "support/Capture.h"
#include "tiltor/DriverFactory.h"

using namespace tiltor_driver;
using namespace tiltor_driver::gpio;
using namespace tiltor_driver::gpio::gpiod;
using namespace tiltor_driver::gpio::i2c;

namespace {

constexpr int LINES = 54;
constexpr int FIRST_ADDRESS = 0x20, ADDRESSES = 8;

// What the chip's lines and the expanders hold: it outlives the processes that drive them, so
// it may sit in memory shared with a child. A chip "fails" until `failing_until_write` more
// writes were refused: it does not acknowledge.
struct Hardware {
    int level[LINES];
    bool output[LINES];
    char holder[LINES][16];  // another program's request; empty: free
    bool fitted[ADDRESSES];
    bool naks[ADDRESSES];  // answers nothing
    uint8_t registers[ADDRESSES][0x16];

    void power_on() {
        for (int line = 0; line < LINES; ++line) {
            level[line] = 0;
            output[line] = false;
            holder[line][0] = '\0';
        }
        for (int chip = 0; chip < ADDRESSES; ++chip) {
            fitted[chip] = true;
            naks[chip] = false;
            std::fill(std::begin(registers[chip]), std::end(registers[chip]), 0);
            registers[chip][Mcp23017::IODIRA] = registers[chip][Mcp23017::IODIRB] = 0xFF;
        }
    }
    uint8_t& reg(int address, uint8_t reg) { return registers[address - FIRST_ADDRESS][reg]; }
    // Pins the chip drives high: outputs whose latch is set.
    uint16_t driven_high(int address) {
        const uint16_t outputs = static_cast<uint16_t>(
            ~(reg(address, Mcp23017::IODIRA) | reg(address, Mcp23017::IODIRB) << 8));
        return outputs & (reg(address, Mcp23017::OLATA) | reg(address, Mcp23017::OLATB) << 8);
    }
};

// libgpiod 1.6 as the kernel answers: a line another program holds cannot be requested, a
// requested output starts at the level asked (low), and a line let go stays as it was driven.
class ModelChip : public LineChip {
public:
    explicit ModelChip(Hardware& hardware) : hardware(hardware) {}
    std::string name() const override { return "gpiochip0"; }
    std::string label() const override { return "pinctrl-bcm2711"; }
    unsigned line_count() const override { return LINES; }
    bool has_line(int offset) const override { return offset >= 0 && offset < LINES; }
    std::string holder(int offset) const override { return hardware.holder[offset]; }
    void request_inputs(const std::vector<int>& offsets) override {
        for (int offset : offsets) take(offset, false);
    }
    int request_outputs(const std::vector<int>& offsets) override {
        for (int offset : offsets) take(offset, true);
        requests.push_back(offsets);
        return static_cast<int>(requests.size()) - 1;
    }
    int get_value(int offset) override { return hardware.level[offset]; }
    void set_values(int request, const std::vector<int>& levels) override {
        for (size_t i = 0; i < levels.size(); ++i) hardware.level[requests[request][i]] = levels[i];
    }

private:
    void take(int offset, bool output) {
        if (hardware.holder[offset][0] != '\0') {
            throw std::runtime_error("Device or resource busy");
        }
        hardware.output[offset] = output;
        if (output) hardware.level[offset] = 0;
    }
    Hardware& hardware;
    std::vector<std::vector<int>> requests;
};

class ModelBus : public I2cBus {
public:
    explicit ModelBus(Hardware& hardware) : hardware(hardware) {}
    std::string name() const override { return "/dev/i2c-1"; }
    void check_free(int) override {}
    void write_register(int address, uint8_t reg, uint8_t value) override {
        answering(address);
        if (reg < 0x16) hardware.reg(address, reg) = value;
    }
    uint8_t read_register(int address, uint8_t reg) override {
        answering(address);
        return reg < 0x16 ? hardware.reg(address, reg) : 0;
    }

private:
    void answering(int address) {
        const int chip = address - FIRST_ADDRESS;
        if (chip < 0 || chip >= ADDRESSES || !hardware.fitted[chip] || hardware.naks[chip]) {
            throw std::runtime_error("Remote I/O error");
        }
    }
    Hardware& hardware;
};

GpiodBoard::ChipOpener chip_of(Hardware& hardware) {
    return [&hardware] { return std::make_unique<ModelChip>(hardware); };
}
GpiodBoard::BusOpener bus_of(Hardware& hardware) {
    return [&hardware] { return std::make_unique<ModelBus>(hardware); };
}

std::string example(const std::string& name) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

PinPlan example_plan(const std::string& solenoids = example("solenoid_config.json")) {
    std::istringstream pins{example("input_config.json")}, matrix{example("matrix_config.json")},
        solenoid{solenoids}, lamps{example("lamp_config.json")},
        sounds{example("sound_config.json")}, displays{example("display_config.json")};
    return get_PinPlan(pins, matrix, solenoid, lamps, sounds, displays);
}

BoardSettings gpiod_settings() {
    BoardSettings settings;
    settings.name = "gpiod";
    return settings;
}

std::vector<int> header_lines(const PinPlan& plan) {
    std::vector<int> lines;
    for (int pin : plan.outputs) {
        if (const auto line = line_of_pin(pin)) lines.push_back(*line);
    }
    return lines;
}

// Every output of the plan high, as the dead server left it.
void left_on(Hardware& hardware, const PinPlan& plan) {
    for (int line : header_lines(plan)) {
        hardware.output[line] = true;
        hardware.level[line] = 1;
    }
    for (const auto& expander : plan.expanders) {
        const int a = expander.i2c_address;
        hardware.reg(a, Mcp23017::IODIRA) = hardware.reg(a, Mcp23017::IODIRB) = 0x00;
        hardware.reg(a, Mcp23017::OLATA) = hardware.reg(a, Mcp23017::OLATB) = 0xFF;
        ASSERT_EQ(hardware.driven_high(a), 0xFFFF);
    }
}

bool mentions(const std::vector<std::string>& failures, const std::string& text) {
    for (const auto& failure : failures) {
        if (failure.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(SafeState, ReachesEveryOutputItCanWhateverElseFails) {
    const PinPlan plan = example_plan();
    ASSERT_FALSE(header_lines(plan).empty());
    ASSERT_GE(plan.expanders.size(), 2u);
    const int coil_chip = plan.expanders[0].i2c_address;
    const int held_line = header_lines(plan)[0];
    struct Case {
        std::string name;
        bool record;           // the last start wrote one
        bool broken_document;  // the solenoid document does not parse
        int nak_address;       // an expander that acknowledges nothing; 0: none
        int absent_address;    // an expander not fitted; 0: none
        int held;              // a line another program holds; -1: none
        std::string failure;   // what the failures must name; empty: none
        bool lines_reached;    // whether the Pi's lines are known
        int reset_pin = -1;    // wired to every expander's RESET
    };
    const std::vector<Case> cases = {
        {"an expander that NAKs everything", true, false, coil_chip, 0, -1, "0x20", true},
        {"an expander absent", true, false, 0, coil_chip, -1, "0x20", true},
        {"an expander that NAKs everything, its RESET wired", true, false, coil_chip, 0, -1, "",
         true, 28},
        {"a line held by another program", true, false, 0, 0, held_line,
         "GPIO " + std::to_string(held_line), true},
        {"a document that does not parse", true, true, 0, 0, -1, "", true},
        {"no record", false, false, 0, 0, -1, "", true},
        {"no record and a document that does not parse", false, true, 0, 0, -1,
         "the documents cannot say", false},
    };
    ASSERT_EQ(coil_chip, 0x20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tiltor_test::TemporaryDirectory directory;
        const std::string record = directory.path() + "/outputs.json";
        BoardSettings settings = gpiod_settings();
        settings.interlock.expander_reset = c.reset_pin;
        if (c.record) safety::write_output_record(record, output_record(plan, settings));
        Hardware hardware;
        hardware.power_on();
        left_on(hardware, plan);
        if (c.nak_address) hardware.naks[c.nak_address - FIRST_ADDRESS] = true;
        if (c.absent_address) hardware.fitted[c.absent_address - FIRST_ADDRESS] = false;
        if (c.held >= 0) std::strcpy(hardware.holder[c.held], "other");

        const auto targets = safety::safe_state_targets(
            record, [&] { return c.broken_document ? example_plan("{ \"solenoids\": [") : plan; },
            gpiod_settings());
        const auto result =
            gpiod::drive_safe_state(targets.record, chip_of(hardware), bus_of(hardware));
        auto failures = targets.failures;
        failures.insert(failures.end(), result.failures.begin(), result.failures.end());

        if (c.failure.empty()) {
            EXPECT_EQ(failures, std::vector<std::string>{});
        } else {
            EXPECT_TRUE(mentions(failures, c.failure)) << testing::PrintToString(failures);
        }
        for (int line : header_lines(plan)) {
            if (line == c.held) continue;
            EXPECT_EQ(hardware.level[line], c.lines_reached ? 0 : 1) << "GPIO " << line;
        }
        if (c.reset_pin >= 0) {
            EXPECT_EQ(hardware.level[*line_of_pin(c.reset_pin)], 0) << "held in reset";
            EXPECT_TRUE(hardware.output[*line_of_pin(c.reset_pin)]);
        }
        for (const auto& expander : plan.expanders) {
            const int a = expander.i2c_address;
            if (a == c.nak_address || a == c.absent_address) continue;
            EXPECT_EQ(hardware.reg(a, Mcp23017::OLATA), 0) << a;
            EXPECT_EQ(hardware.reg(a, Mcp23017::OLATB), 0) << a;
            EXPECT_EQ(hardware.reg(a, Mcp23017::IODIRA), 0xFF) << a;
            EXPECT_EQ(hardware.reg(a, Mcp23017::IODIRB), 0xFF) << a;
        }
    }
}

TEST(SafeState, WithNothingToGoByEveryExpanderAddressIsMadeSafeAndTheEmptyOnesAreNoFailure) {
    Hardware hardware;
    hardware.power_on();
    for (int chip = 0; chip < ADDRESSES; ++chip) hardware.fitted[chip] = chip % 3 == 0;
    hardware.reg(0x23, Mcp23017::IODIRA) = 0;
    hardware.reg(0x23, Mcp23017::OLATA) = 0x10;
    ASSERT_NE(hardware.driven_high(0x23), 0);

    const auto result = gpiod::drive_safe_state(every_expander(gpiod_settings()), chip_of(hardware),
                                                bus_of(hardware));
    EXPECT_EQ(result.failures, std::vector<std::string>{});
    EXPECT_EQ(result.expanders, 3u);  // 0x20, 0x23, 0x26
    EXPECT_EQ(result.notes.size(), 5u);
    EXPECT_EQ(hardware.driven_high(0x23), 0);
    EXPECT_EQ(hardware.reg(0x23, Mcp23017::IODIRA), 0xFF);
}

TEST(SafeState, TheRecordReadsBackAsWrittenAndABrokenOneIsPassedOverForTheDocuments) {
    tiltor_test::TemporaryDirectory directory;
    const std::string path = directory.path() + "/outputs.json";
    OutputRecord written{"gpiod", "gpiochip4", 3, {1, 2, 70}, {{65, 0x20}, {81, 0x21}}, false, 2};
    safety::write_output_record(path, written);
    const OutputRecord read = safety::read_output_record(path);
    EXPECT_EQ(read.board, "gpiod");
    EXPECT_EQ(read.gpio_chip, "gpiochip4");
    EXPECT_EQ(read.i2c_bus, 3);
    EXPECT_EQ(read.outputs, written.outputs);
    EXPECT_EQ(read.expander_reset, 2);
    ASSERT_EQ(read.expanders.size(), 2u);
    EXPECT_EQ(read.expanders[1].pin_base, 81);
    EXPECT_EQ(read.expanders[1].i2c_address, 0x21);

    directory.write("outputs.json", "{\"board\": \"gpiod\"");  // cut short by a power cut
    const auto targets = safety::safe_state_targets(
        path, [] { return example_plan(); }, gpiod_settings());
    EXPECT_EQ(targets.source, "the documents");
    EXPECT_EQ(targets.failures, std::vector<std::string>{});
    ASSERT_EQ(targets.notes.size(), 1u);
    EXPECT_NE(targets.notes[0].find(path), std::string::npos) << targets.notes[0];
}

// After a crash: the server is killed mid-pulse with a coil, a flipper relay and a lamp on;
// the safe state from the record its start wrote brings them all down.
TEST(SafeState, AfterACrashEveryOutputGoesLowAndEveryExpanderPinAnInput) {
    tiltor_test::TemporaryDirectory directory;  // driver.log goes here
    auto* hardware = static_cast<Hardware*>(
        mmap(nullptr, sizeof(Hardware), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(hardware, MAP_FAILED);
    hardware->power_on();
    const std::string record = directory.path() + "/outputs.json";
    safety::write_output_record(record, output_record(example_plan(), gpiod_settings()));

    const pid_t machine = fork();
    if (machine == 0) {
        std::istringstream pins{example("input_config.json")},
            matrix{example("matrix_config.json")}, solenoids{example("solenoid_config.json")},
            lamps{example("lamp_config.json")}, sounds{example("sound_config.json")},
            displays{example("display_config.json")};
        auto drivers =
            get_Drivers(pins, matrix, solenoids, lamps, sounds, displays, {},
                        std::make_shared<GpiodBoard>(chip_of(*hardware), bus_of(*hardware)));
        // A pulse is only stated to the bus's owner, which writes a coil before a relay or a
        // lamp: once they are acknowledged, so is the pulse.
        drivers.output->get_solenoid("Knocker").value()->request_pulse();
        drivers.output->get_flipper("Left Flipper").value()->activate();
        drivers.output->get_lamp("Tilt").value()->activate();
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(machine, &status, 0), machine);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(hardware->driven_high(0x20), 0) << "the dead process left its coils on";
    EXPECT_NE(hardware->driven_high(0x21) | hardware->driven_high(0x22), 0) << "and its lamp";

    const auto targets = safety::safe_state_targets(
        record, [] { return PinPlan{}; }, gpiod_settings());
    EXPECT_EQ(targets.source, "the record " + record);
    const auto result =
        gpiod::drive_safe_state(targets.record, chip_of(*hardware), bus_of(*hardware));
    EXPECT_EQ(result.failures, std::vector<std::string>{});
    for (int address = FIRST_ADDRESS; address < FIRST_ADDRESS + 4; ++address) {
        SCOPED_TRACE(address);
        EXPECT_EQ(hardware->reg(address, Mcp23017::OLATA), 0);
        EXPECT_EQ(hardware->reg(address, Mcp23017::OLATB), 0);
        EXPECT_EQ(hardware->reg(address, Mcp23017::IODIRA), 0xFF);
        EXPECT_EQ(hardware->reg(address, Mcp23017::IODIRB), 0xFF);
    }
    for (int line = 0; line < LINES; ++line) EXPECT_EQ(hardware->level[line], 0) << line;
    munmap(hardware, sizeof(Hardware));
}

// After a crash: the example machine runs on the gpiod board over a chip and expander model
// kept in memory shared across processes, the process dies by SIGKILL with a coil, a flipper
// relay and a lamp on, and the safe state (what tiltor_server --safe-state runs, the unit's
// ExecStopPost) brings every output low and every expander pin back to an input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "DriverFactory.h"
#include "gpio/gpiod/GpiodBoard.h"
#include "gpio/i2c/Mcp23017.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"

using namespace tiltor_driver;
using namespace tiltor_driver::gpio::gpiod;
using namespace tiltor_driver::gpio::i2c;

namespace {

// What the chip and the expanders hold: it outlives the process that drove them, as the Pi's
// kernel keeps a released output driven and an MCP23017 keeps its latches.
struct Hardware {
    int lines[54];
    uint8_t expanders[8][22];  // 0x20 .. 0x27, bank-0 register numbers
};

class SharedChip : public LineChip {
public:
    explicit SharedChip(Hardware& hardware) : hardware(hardware) {}
    std::string name() const override { return "gpiochip0"; }
    std::string label() const override { return "pinctrl-bcm2711"; }
    unsigned line_count() const override { return 54; }
    bool has_line(int offset) const override { return offset >= 0 && offset < 54; }
    std::string holder(int) const override { return ""; }
    void request_inputs(const std::vector<int>&) override {}
    int request_outputs(const std::vector<int>& offsets) override {
        for (int offset : offsets) hardware.lines[offset] = 0;  // requested low, as asked
        requests.push_back(offsets);
        return static_cast<int>(requests.size()) - 1;
    }
    int get_value(int offset) override { return hardware.lines[offset]; }
    void set_values(int request, const std::vector<int>& levels) override {
        for (size_t i = 0; i < levels.size(); ++i) hardware.lines[requests[request][i]] = levels[i];
    }

private:
    Hardware& hardware;
    std::vector<std::vector<int>> requests;
};

class SharedBus : public I2cBus {
public:
    explicit SharedBus(Hardware& hardware) : hardware(hardware) {}
    std::string name() const override { return "/dev/i2c-1"; }
    void check_free(int) override {}
    void write_register(int address, uint8_t reg, uint8_t value) override {
        if (reg < 22) hardware.expanders[address - 0x20][reg] = value;
    }
    uint8_t read_register(int address, uint8_t reg) override {
        return reg < 22 ? hardware.expanders[address - 0x20][reg] : 0;
    }

private:
    Hardware& hardware;
};

std::shared_ptr<gpio::Board> board_on(Hardware& hardware) {
    return std::make_shared<GpiodBoard>([&] { return std::make_unique<SharedChip>(hardware); },
                                        [&] { return std::make_unique<SharedBus>(hardware); });
}

std::string example(const std::string& name) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ExampleDocuments {
    std::istringstream pins{example("input_config.json")}, matrix{example("matrix_config.json")},
        solenoids{example("solenoid_config.json")}, lamps{example("lamp_config.json")},
        sounds{example("sound_config.json")}, displays{example("display_config.json")};
};

constexpr int DRIVER = 0, LAMPS = 2;  // the example's expanders 0x20 and 0x22

}  // namespace

TEST(SafeState, AfterACrashEveryOutputGoesLowAndEveryExpanderPinAnInput) {
    tiltor_test::TemporaryDirectory directory;  // driver.log goes here
    auto* hardware = static_cast<Hardware*>(
        mmap(nullptr, sizeof(Hardware), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(hardware, MAP_FAILED);
    for (auto& chip : hardware->expanders) {
        std::fill(std::begin(chip), std::end(chip), 0);
        chip[Mcp23017::IODIRA] = chip[Mcp23017::IODIRB] = 0xFF;
    }
    std::fill(std::begin(hardware->lines), std::end(hardware->lines), 0);

    const pid_t machine = fork();
    if (machine == 0) {  // the server: on, then killed mid-pulse
        ExampleDocuments d;
        auto drivers = get_Drivers(d.pins, d.matrix, d.solenoids, d.lamps, d.sounds, d.displays, {},
                                   board_on(*hardware));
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
    // The dead process left them on.
    EXPECT_NE(hardware->expanders[DRIVER][Mcp23017::OLATB] & 0x01, 0) << "left flipper relay";
    EXPECT_NE(hardware->expanders[DRIVER][Mcp23017::OLATA] & 0x10, 0) << "knocker";
    EXPECT_NE(hardware->expanders[LAMPS][Mcp23017::OLATA] & 0x40, 0) << "tilt lamp";

    ExampleDocuments d;
    drive_safe_state(d.pins, d.matrix, d.solenoids, d.lamps, d.sounds, d.displays,
                     board_on(*hardware));
    for (int address = 0; address < 4; ++address) {
        SCOPED_TRACE(address);
        const uint8_t* chip = hardware->expanders[address];
        EXPECT_EQ(chip[Mcp23017::OLATA], 0);
        EXPECT_EQ(chip[Mcp23017::OLATB], 0);
        EXPECT_EQ(chip[Mcp23017::IODIRA], 0xFF);
        EXPECT_EQ(chip[Mcp23017::IODIRB], 0xFF);
    }
    for (int line = 0; line < 54; ++line) EXPECT_EQ(hardware->lines[line], 0) << "line " << line;
    munmap(hardware, sizeof(Hardware));
}

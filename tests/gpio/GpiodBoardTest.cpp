// The gpiod board against a model of the chip and of the MCP23017's registers behind the same
// seams the device code uses: what it takes, in which order, and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "gpio/gpiod/GpiodBoard.h"
#include "gpio/gpiod/HeaderPins.h"
#include "gpio/i2c/Mcp23017.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"

using namespace tiltor_driver::gpio;
using namespace tiltor_driver::gpio::gpiod;
using namespace tiltor_driver::gpio::i2c;

namespace {

// What the board did, in order: "take ...", "drive ...", "read ...".
// The bus's owner adds from its own thread: every access is locked.
class Log {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
    // The entries from `from` on.
    std::vector<std::string> copy(size_t from = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return {entries.begin() + static_cast<long>(std::min(from, entries.size())), entries.end()};
    }
    size_t first(const std::string& prefix) {
        const auto all = copy();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) return i;
        return all.size();
    }
    size_t last(const std::string& prefix) {
        const auto all = copy();
        size_t found = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) found = i;
        return found;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

std::string join(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

// The GPIO chip as libgpiod 1.6 behaves: a read of a line of a request of several reads the
// request's first line.
struct Lines {
    std::map<int, int> levels;  // input levels by line; 1 where not given
    bool failing = false;       // every read and write fails (a chip gone away)
    std::function<void(int line, int level)> driven;  // told each line's level as it is driven
};

class FakeChip : public LineChip {
public:
    FakeChip(Log& log, std::map<int, std::string> held, Lines& lines)
        : log(log), held(std::move(held)), lines(lines) {}
    std::string name() const override { return "gpiochip0"; }
    std::string label() const override { return "pinctrl-bcm2711"; }
    unsigned line_count() const override { return 58; }
    bool has_line(int offset) const override { return offset >= 0 && offset < 54; }
    std::string holder(int offset) const override {
        if (taken.count(offset)) return "tiltor";
        const auto found = held.find(offset);
        return found == held.end() ? "" : found->second;
    }
    void request_inputs(const std::vector<int>& offsets) override {
        log.add("take inputs " + join(offsets));
        for (int offset : offsets) first_of_request[offset] = offsets.front();
        taken.insert(offsets.begin(), offsets.end());
    }
    int request_outputs(const std::vector<int>& offsets) override {
        log.add("take outputs " + join(offsets));
        requests.push_back(offsets);
        taken.insert(offsets.begin(), offsets.end());
        return static_cast<int>(requests.size()) - 1;
    }
    int get_value(int offset) override {
        if (lines.failing) throw std::runtime_error("reading line failed: No such device");
        log.add("read line " + std::to_string(offset));
        const auto level = lines.levels.find(first_of_request.at(offset));
        return level == lines.levels.end() ? 1 : level->second;
    }
    void set_values(int request, const std::vector<int>& levels) override {
        if (lines.failing) throw std::runtime_error("setting lines failed: No such device");
        log.add("drive " + join(requests[request]) + " = " + join(levels));
        for (size_t i = 0; lines.driven && i < levels.size(); ++i)
            lines.driven(requests[request][i], levels[i]);
    }

private:
    Log& log;
    const std::map<int, std::string> held;
    Lines& lines;
    std::vector<std::vector<int>> requests;
    std::map<int, int> first_of_request;
    std::set<int> taken;
};

// The MCP23017s' registers, by their bank-0 numbers: they outlive the bus the board opens and
// closes. A chip in bank 1 (IOCON.BANK set) has them at other addresses, as the device does.
struct Registers {
    std::set<int> silent;     // chips that stop answering (a loose wire); set by the test's thread
    std::set<int> in_bank_1;  // chips another program left in bank 1
    std::set<int> held;       // addresses a kernel driver holds
    std::set<int> deaf_to_iodir;  // chips that do not take their directions
    bool in_reset = false;        // every chip's RESET low: at power-on, answering nothing
    std::mutex mutex;
    std::map<int, std::array<uint8_t, 22>> chips;
    void set_silent(int address, bool quiet) {
        std::lock_guard<std::mutex> lock(mutex);
        quiet ? void(silent.insert(address)) : void(silent.erase(address));
    }
    uint8_t value(int address, uint8_t reg) {
        std::lock_guard<std::mutex> lock(mutex);
        return chips[address][reg];
    }
    // The bank-0 number of the register at `reg` on that chip now.
    uint8_t canonical(int address, uint8_t reg) const {
        if (!in_bank_1.count(address)) return reg;
        return static_cast<uint8_t>((reg & 0x0F) * 2 + (reg >= 0x10 ? 1 : 0));
    }
};

// A bus with MCP23017s at the given addresses; others do not answer.
class RegisterModel : public I2cBus {
public:
    RegisterModel(Log& log, std::set<int> present, Registers& registers)
        : log(log), present(std::move(present)), registers(registers) {
        for (int address : this->present) {
            auto& chip = registers.chips[address];
            chip.fill(0);
            chip[Mcp23017::IODIRA] = chip[Mcp23017::IODIRB] = 0xFF;  // power-on: inputs
            if (registers.in_bank_1.count(address)) chip[Mcp23017::IOCON] = 0x80;
        }
    }
    std::string name() const override { return "/dev/i2c-1"; }
    void check_free(int address) override {
        if (registers.held.count(address)) throw std::runtime_error("held by a kernel driver");
    }
    void write_register(int address, uint8_t reg, uint8_t value) override {
        answer(address);
        log.add("drive " + std::to_string(address) + ":" + std::to_string(reg) + " = " +
                std::to_string(value));
        std::lock_guard<std::mutex> lock(registers.mutex);
        const uint8_t at = registers.canonical(address, reg);
        if (at >= 22) return;  // no register there
        if (at <= Mcp23017::IODIRB && registers.deaf_to_iodir.count(address)) return;
        registers.chips[address][at] = value;
        if (at == Mcp23017::IOCON || at == Mcp23017::IOCON + 1) {  // both addresses are IOCON
            registers.chips[address][Mcp23017::IOCON] = registers.chips[address][at] = value;
            if (value & 0x80) {
                registers.in_bank_1.insert(address);
            } else {
                registers.in_bank_1.erase(address);
            }
        }
    }
    uint8_t read_register(int address, uint8_t reg) override {
        answer(address);
        log.add("read " + std::to_string(address) + ":" + std::to_string(reg));
        std::lock_guard<std::mutex> lock(registers.mutex);
        const auto& chip = registers.chips[address];
        reg = registers.canonical(address, reg);
        if (reg >= 22) return 0;
        if (reg == Mcp23017::GPIOA || reg == Mcp23017::GPIOB) {
            // Outputs read their latch, inputs read high where pulled up (no switch closed),
            // low where they float.
            const int port = reg - Mcp23017::GPIOA;
            return static_cast<uint8_t>((chip[Mcp23017::OLATA + port] & ~chip[port]) |
                                        (chip[Mcp23017::GPPUA + port] & chip[port]));
        }
        return chip[reg];
    }

private:
    void answer(int address) const {
        std::lock_guard<std::mutex> lock(registers.mutex);  // the test changes `silent`
        if (!present.count(address) || registers.silent.count(address) || registers.in_reset) {
            throw std::runtime_error("no acknowledgement");
        }
    }
    Log& log;
    const std::set<int> present;
    Registers& registers;
};

class GpiodBoardTest : public testing::Test {
protected:
    // What was written since entry `before` of the log: the bus owner's check reads in between.
    std::vector<std::string> drives_since(size_t before) {
        std::vector<std::string> drives;
        for (const auto& entry : log.copy(before)) {
            if (entry.rfind("drive", 0) == 0) drives.push_back(entry);
        }
        return drives;
    }

    // The chip's calls since entry `before`: the bus owner reads the expander back meanwhile
    // ("read 32:1").
    std::vector<std::string> chip_calls_since(size_t before) {
        std::vector<std::string> calls;
        for (const auto& entry : log.copy(before)) {
            if (entry.find(':') == std::string::npos) calls.push_back(entry);
        }
        return calls;
    }

    std::unique_ptr<GpiodBoard> make(std::map<int, std::string> held = {},
                                     std::set<int> expanders = {0x20}) {
        return std::make_unique<GpiodBoard>(
            [this, held] {
                log.add("open chip");
                return std::make_unique<FakeChip>(log, held, lines);
            },
            [this, expanders] {
                log.add("open bus");
                return std::make_unique<RegisterModel>(log, expanders, registers);
            },
            0, interlock, nullptr, reports);
    }
    // The board's lines so far, each ending in a newline.
    std::string reported() const { return reports->joined(); }

    // Pi pins: matrix rows 0-2 (lines 17, 18, 27), columns 3-5 (22, 23, 24), data 7 (line 4),
    // a coil on pin 21 (line 5); expander 0x20 at base 100 with outputs 100, 101 and 109.
    static PinPlan plan() {
        PinPlan plan;
        plan.expanders = {{100, 0x20}};
        plan.inputs = {7};
        plan.outputs = {0, 1, 2, 3, 4, 5, 21, 100, 101, 109};
        plan.matrix = SwitchMatrix{{0, 1, 2}, {3, 4, 5}, 7};
        return plan;
    }

    // The claim must be refused: with a PinError for `pin_error`, else (-1) a runtime error;
    // either way with `message` in what it says.
    void expect_refused(GpiodBoard& board, const PinPlan& changed, int pin_error,
                        const std::string& message) {
        try {
            board.claim(changed);
            ADD_FAILURE() << "not refused";
        } catch (const PinError& error) {
            EXPECT_EQ(error.pin, pin_error);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(pin_error, -1) << error.what();
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }

    // The expanders' RESET on `pin`, pulled down as at boot: low, the chips are at power-on and
    // answer nothing.
    void wire_reset(int pin) {
        interlock.expander_reset = pin;
        registers.in_reset = true;
        lines.driven = [this, line = *line_of_pin(pin)](int driven, int level) {
            if (driven != line) return;
            std::lock_guard<std::mutex> lock(registers.mutex);
            if (level == 0 && !registers.in_reset) {
                for (auto& [address, chip] : registers.chips) {
                    chip.fill(0);
                    chip[Mcp23017::IODIRA] = chip[Mcp23017::IODIRB] = 0xFF;
                }
            }
            registers.in_reset = level == 0;
        };
    }

    Log log;
    const std::shared_ptr<tiltor_test::CapturingLog> reports =
        std::make_shared<tiltor_test::CapturingLog>();
    Registers registers;
    Lines lines;
    InterlockPins interlock;
};

}  // namespace

TEST(HeaderPins, EveryHeaderPinMapsToOneLineAndBack) {
    std::set<int> lines, physical;
    for (const auto& pin : header_pins()) {
        SCOPED_TRACE(pin.pin);
        EXPECT_EQ(line_of_pin(pin.pin), pin.line);
        EXPECT_EQ(pin_of_line(pin.line), pin.pin);
        EXPECT_TRUE(lines.insert(pin.line).second);
        EXPECT_TRUE(physical.insert(pin.physical).second);
        EXPECT_TRUE(pin.physical >= 1 && pin.physical <= 40);
    }
    // The header's GPIOs are lines 0 to 27, each once.
    EXPECT_EQ(lines.size(), 28u);
    EXPECT_EQ(*lines.rbegin(), 27);
    // Anchors from the Pi's pinout: wiringPi 0 is GPIO 17 on pin 11, 8 is GPIO 2 (SDA) on 3,
    // 29 is GPIO 21 on 40.
    const std::vector<HeaderPin> anchors = {{0, 17, 11}, {8, 2, 3}, {29, 21, 40}, {7, 4, 7}};
    for (const auto& anchor : anchors) {
        const auto& all = header_pins();
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const HeaderPin& p) { return p.pin == anchor.pin; });
        ASSERT_NE(found, all.end());
        EXPECT_EQ(found->line, anchor.line);
        EXPECT_EQ(found->physical, anchor.physical);
    }
    for (int none : {-1, 17, 18, 19, 20, 32, 64}) EXPECT_FALSE(line_of_pin(none)) << none;
    for (int none : {28, 40}) EXPECT_FALSE(pin_of_line(none)) << none;
}

TEST_F(GpiodBoardTest, EverythingIsTakenBeforeAnythingIsDriven) {
    auto board = make();
    board->claim(plan());
    const size_t first_drive = log.first("drive");
    ASSERT_LT(first_drive, log.size());
    EXPECT_LT(log.last("take"), first_drive);
    EXPECT_LT(log.first("read 32:0"), first_drive);  // the expander answered first
    // The select lines are one request, so a matrix read sets them in one call.
    const auto all = log.copy();
    for (const char* taken :
         {"take outputs 17,18,27,22,23,24", "take inputs 4", "take outputs 5"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), taken), all.end()) << taken;
    }
}

TEST_F(GpiodBoardTest, ExpanderStartsLowWithTheClaimedDirections) {
    auto board = make();
    board->claim(plan());
    std::vector<std::string> start(log.copy(log.first("drive")));
    // Bank 0 whatever bank it was in, inputs not inverted, latches low and pull-ups (on every
    // pin not driven) before any pin becomes an output: pins 0, 1 (port A) and 9 (port B), and
    // the unused output-only GPA7 and GPB7, driven low; then read back.
    const std::vector<std::string> expected = {
        "drive 32:5 = 0",   "drive 32:10 = 8",  "drive 32:2 = 0",    "drive 32:3 = 0",
        "drive 32:20 = 0",  "drive 32:21 = 0",  "drive 32:12 = 124", "drive 32:13 = 125",
        "drive 32:0 = 124", "drive 32:1 = 125", "read 32:0",         "read 32:1"};
    start.resize(std::min(start.size(), expected.size()));  // then the bus owner's idle reads
    EXPECT_EQ(start, expected);
}

TEST_F(GpiodBoardTest, APinWriteIsOneRegisterWriteFromTheCachedLatch) {
    auto board = make();
    board->claim(plan());
    const size_t before = log.size();
    board->write(101, 1);
    board->write(100, 1);
    board->write(101, 0);
    board->write(109, 1);
    const std::vector<std::string> writes = drives_since(before);
    const std::vector<std::string> expected = {"drive 32:20 = 2", "drive 32:20 = 3",
                                               "drive 32:20 = 1", "drive 32:21 = 2"};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(board->read(100), 1);
    EXPECT_EQ(board->read(101), 0);
}

// A display digit's lines: one register write per expander port touched, none for a port whose
// latch would not change.
TEST_F(GpiodBoardTest, APortWriteIsOneRegisterWriteAndAnUnchangedOneNone) {
    auto board = make();
    board->claim(plan());
    struct Case {
        std::vector<PinLevel> levels;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {{{100, 1}, {101, 1}, {109, 1}}, {"drive 32:20 = 3", "drive 32:21 = 2"}},
        {{{100, 1}, {101, 1}, {109, 1}}, {}},
        {{{101, 0}, {100, 1}}, {"drive 32:20 = 1"}},
        {{{109, 0}, {109, 1}, {21, 1}}, {"drive 5 = 1"}},  // the last level of a pin holds
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t before = log.size();
        board->write_all(cases[i].levels.data(), cases[i].levels.size());
        EXPECT_EQ(drives_since(before), cases[i].writes);
    }
}

TEST_F(GpiodBoardTest, TwoThreadsOnOnePortLoseNoBit) {
    auto board = make();
    board->claim(plan());
    auto toggle = [&](int pin) {
        for (int i = 0; i < 2000; ++i) board->write(pin, i % 2 == 0 ? 1 : 0);
        board->write(pin, 1);
    };
    std::thread a(toggle, 100), b(toggle, 101);
    a.join();
    b.join();
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0x03);
}

// A bus that stops answering is said once, its failed transfers counted, and its return said:
// a display refresh on a loose wire must not flood the journal, nor end the machine.
TEST_F(GpiodBoardTest, AFailingBusIsReportedOnceAndItsReturnToo) {
    auto board = make();
    board->claim(plan());
    registers.set_silent(0x20, true);
    for (int i = 0; i < 5; ++i) board->write(100, 1);  // each tried again: the chip has not got it
    EXPECT_EQ(board->read(100), 1);                    // unreadable: open
    registers.set_silent(0x20, false);
    board->write(100, 1);
    const std::string said = reported();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("no acknowledgement; further failed transfers are counted"),
              std::string::npos)
        << said;
    // Each write was tried again until it gave up waiting, and checked: counted, whatever the
    // number.
    EXPECT_TRUE(std::regex_search(said, std::regex("the I2C bus answers again after [0-9]+ failed "
                                                   "transfers")))
        << said;
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0x01);
}

TEST_F(GpiodBoardTest, SelectLinesAreSetInOneCallAndOtherLinesAlone) {
    auto board = make();
    board->claim(plan());
    const size_t before = log.size();
    const PinLevel select[] = {{0, 1}, {4, 1}};
    board->write_all(select, 2);
    board->write(21, 1);
    const std::vector<std::string> writes = drives_since(before);
    const std::vector<std::string> expected = {"drive 17,18,27,22,23,24 = 1,0,0,0,1,0",
                                               "drive 5 = 1"};
    EXPECT_EQ(writes, expected);
}

TEST_F(GpiodBoardTest, ShutdownLeavesOutputsLowAndExpanderPinsInputs) {
    auto board = make();
    board->claim(plan());
    board->write(21, 1);
    board->write(100, 1);
    board->write(109, 1);
    const size_t before = log.size();
    board.reset();
    const std::vector<std::string> end(log.copy(before));
    for (const char* expected : {"drive 17,18,27,22,23,24 = 0,0,0,0,0,0", "drive 5 = 0"}) {
        EXPECT_NE(std::find(end.begin(), end.end(), expected), end.end()) << expected;
    }
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0);
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATB), 0);
    EXPECT_EQ(registers.value(0x20, Mcp23017::IODIRA), 0xFF);
    EXPECT_EQ(registers.value(0x20, Mcp23017::IODIRB), 0xFF);
}

// Whatever is missing, the claim stops before a line or register is driven.
TEST_F(GpiodBoardTest, WhatIsMissingStopsTheClaimBeforeAnythingIsDriven) {
    struct Case {
        const char* name;
        std::map<int, std::string> held;
        std::set<int> expanders;
        PinPlan plan;
        int pin_error;        // -1: a std::runtime_error instead
        const char* message;  // part of what() in either case
    };
    PinPlan no_line = plan();
    no_line.outputs.push_back(18);
    const std::vector<Case> cases = {
        {"pin without a line", {}, {0x20}, no_line, 18, "has no GPIO line on gpiochip0"},
        {"held line",
         {{5, "gpio-fan"}},
         {0x20},
         plan(),
         -1,
         "GPIO line 5 (pin 21) of gpiochip0 is held by \"gpio-fan\""},
        {"silent expander",
         {},
         {0x21},
         plan(),
         -1,
         "no MCP23017 answers at I2C address 0x20 on /dev/i2c-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto board = make(c.held, c.expanders);
        expect_refused(*board, c.plan, c.pin_error, c.message);
        board.reset();
        EXPECT_EQ(log.first("take"), log.size()) << "a line was taken";
        EXPECT_EQ(log.first("drive"), log.size()) << "something was driven";
    }
}

TEST_F(GpiodBoardTest, APinUsedButNotClaimedIsRefused) {
    auto board = make();
    board->claim(plan());
    EXPECT_THROW(board->write(6, 1), std::logic_error);
    EXPECT_THROW(board->set_mode(7, PinMode::output), std::logic_error);
    EXPECT_NO_THROW(board->set_mode(7, PinMode::input));
    EXPECT_THROW(board->claim(plan()), std::logic_error);
}

// What another program or a kernel driver left behind, and what a real chip does, met by the
// start-up: a chip left in bank 1 ends in bank 0 with nothing driven high; inputs are pulled up.
TEST_F(GpiodBoardTest, AChipLeftInBank1StartsLowWithItsDirectionsAndPullUps) {
    registers.in_bank_1.insert(0x20);
    PinPlan with_input = plan();
    with_input.inputs.push_back(102);  // an expander input: pulled up
    auto board = make();
    board->claim(with_input);
    EXPECT_EQ(registers.in_bank_1.count(0x20), 0u);
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0);
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATB), 0);
    EXPECT_EQ(registers.value(0x20, Mcp23017::IODIRA), 0x7C);  // GPA7 unused: driven low
    EXPECT_EQ(registers.value(0x20, Mcp23017::IODIRB), 0x7D);
    EXPECT_EQ(registers.value(0x20, Mcp23017::GPPUA), 0x7C);  // the input, and the unused
    EXPECT_EQ(board->read(102), 1);                           // open, not floating low
}

TEST_F(GpiodBoardTest, EachInputLineReadsItself) {
    PinPlan two_inputs = plan();
    two_inputs.inputs.push_back(6);  // line 25, beside the data line 4
    lines.levels = {{4, 1}, {25, 0}};
    auto board = make();
    board->claim(two_inputs);
    const size_t before = log.size();
    EXPECT_EQ(board->read(7), 1);
    EXPECT_EQ(board->read(6), 0);
    // One call to the chip a read: the scanner reads the data line thousands of times a second.
    EXPECT_EQ(chip_calls_since(before), (std::vector<std::string>{"read line 4", "read line 25"}));
}

// A chip that stops answering is said once; its reads are open, its return said with the
// count.
TEST_F(GpiodBoardTest, AFailingChipIsReportedOnceAndReadsOpen) {
    lines.levels = {{4, 0}};
    auto board = make();
    board->claim(plan());
    lines.failing = true;
    EXPECT_EQ(board->read(7), 1);
    board->write(21, 1);
    lines.failing = false;
    EXPECT_EQ(board->read(7), 0);
    const std::string said = reported();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("reading line failed: No such device; further failed line calls are "
                        "counted until the GPIO chip answers again"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("the GPIO chip answers again after 2 failed line calls"), std::string::npos)
        << said;
}

// Plans the Pi or the chip cannot carry are refused before anything is taken or driven.
TEST_F(GpiodBoardTest, PinsThePiOrTheChipCannotCarryAreRefused) {
    struct Case {
        const char* name;
        std::function<void(PinPlan&)> change;
        std::function<void()> set_up;
        int pin_error;  // -1: a std::runtime_error instead
        const char* message;
    };
    const std::vector<Case> cases = {
        {"an input on GPA7", [](PinPlan& p) { p.inputs.push_back(107); }, [] {}, 107,
         "GPA7 of an MCP23017: output-only"},
        {"an input on GPB7", [](PinPlan& p) { p.inputs.push_back(115); }, [] {}, 115,
         "GPB7 of an MCP23017: output-only"},
        {"SDA with expanders", [](PinPlan& p) { p.outputs.push_back(8); }, [] {}, 8,
         "GPIO 2 (SDA/SCL), the I2C bus the expanders hang on"},
        {"SCL with expanders", [](PinPlan& p) { p.inputs.push_back(9); }, [] {}, 9,
         "GPIO 3 (SDA/SCL)"},
        {"an output on GPIO 2, pulled up on the Pi",
         [](PinPlan& p) {
             p.expanders.clear();
             p.outputs = {0, 1, 2, 3, 4, 5, 8};
         },
         [] {}, 8, "GPIO 2, pulled up to 3.3 V by 1.8 kOhm on the Pi"},
        {"the heartbeat on a pin of the documents", [](PinPlan&) {},
         [this] { interlock.heartbeat = 21; }, 21,
         "heartbeat-pin 21 is a pin of the machine's documents too"},
        {"the expanders' reset on an expander", [](PinPlan&) {},
         [this] { interlock.expander_reset = 110; }, 110,
         "expander-reset-pin 110 is no GPIO pin of the header"},
        {"an address a kernel driver holds", [](PinPlan&) {},
         [this] { registers.held.insert(0x20); }, -1, "held by a kernel driver"},
        {"a chip that does not take its directions", [](PinPlan&) {},
         [this] { registers.deaf_to_iodir.insert(0x20); }, -1,
         "did not take its directions (port A: wrote 0x7c, read back 0xff)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registers.held.clear();
        registers.deaf_to_iodir.clear();
        interlock = {};
        c.set_up();
        PinPlan changed = plan();
        c.change(changed);
        log.clear();
        auto board = make();
        expect_refused(*board, changed, c.pin_error, c.message);
        if (c.pin_error >= 0) {
            EXPECT_EQ(log.first("drive"), log.size());
        }
    }
}

TEST_F(GpiodBoardTest, TheHatEepromLinesAreWarnedAbout) {
    PinPlan eeprom = plan();
    eeprom.outputs.push_back(30);
    auto board = make();
    board->claim(eeprom);
    const std::string said = reported();
    EXPECT_NE(said.find("pin 30 is GPIO 0 (ID_SD/ID_SC), which the Pi reads a HAT's EEPROM on"),
              std::string::npos)
        << said;
}

// What a person bringing the machine up reads: the chip, each line taken, each expander's
// registers as the chip has them.
TEST_F(GpiodBoardTest, TheBoardDescribesWhatItFoundAndTook) {
    auto board = make();
    board->claim(plan());
    board->write(100, 1);
    const auto lines = board->describe();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "chip gpiochip0 [pinctrl-bcm2711], 58 lines");
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("line 4 (pin 7, header pin 7): input, held by \"tiltor\""));
    EXPECT_TRUE(has("line 5 (pin 21, header pin 29): output, held by \"tiltor\""));
    EXPECT_TRUE(
        has("expander 0x20 on /dev/i2c-1, pins 100-115: IODIR A 0x7c B 0x7d (1: input), "
            "GPPU A 0x7c B 0x7d, OLAT A 0x01 B 0x00, GPIO A 0x7d B 0x7d"));
}

// The expanders' RESET: low from boot until just before they are set up, low again at the end
// (after their latches went low) and as soon as a coil on the bus could not be switched off.
// The heartbeat's line is taken low with the others.
TEST_F(GpiodBoardTest, TheInterlockPinsAreTakenLowAndTheExpandersLeaveResetJustBeforeTheirSetUp) {
    interlock = {25, 26};
    const int heartbeat = *line_of_pin(25), reset = *line_of_pin(26);
    auto board = make();
    board->claim(plan());
    const auto entries = log.copy();
    const std::string out_of_reset = "drive " + std::to_string(reset) + " = 1";
    const size_t taken = log.first("take outputs " + std::to_string(reset));
    const size_t released = log.first(out_of_reset);
    EXPECT_LT(log.first("take outputs " + std::to_string(heartbeat)), entries.size());
    EXPECT_LT(taken, released);
    EXPECT_LT(released, log.first("drive 32:")) << "set up while held in reset";

    board->write(100, 1, Load::coil);
    registers.set_silent(0x20, true);  // a coil that cannot be switched off
    board->post_all(std::vector<PinLevel>{{100, 0}}.data(), 1, Load::coil);
    const std::string into_reset = "drive " + std::to_string(reset) + " = 0";
    EXPECT_TRUE(tiltor_test::wait_until([&] { return log.first(into_reset) < log.size(); }));
}

// With RESET wired as the README asks, the claim (and so the start and --check) releases it
// before it asks any expander, and takes it low again when none answers.
TEST_F(GpiodBoardTest, TheExpandersAreAskedOnlyOnceTheirResetIsReleased) {
    wire_reset(26);
    const std::string into_reset = "drive " + std::to_string(*line_of_pin(26)) + " = 0";
    {
        auto board = make();
        ASSERT_NO_THROW(board->claim(plan()));
        board->write(100, 1, Load::coil);
        EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0x01);
    }
    EXPECT_TRUE(registers.in_reset);  // the end, too
    log.clear();
    auto absent = make({}, {});
    expect_refused(*absent, plan(), -1, "0x20");
    const auto entries = log.copy();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(log.last("drive"), log.last(into_reset)) << "left out of reset";
}

TEST_F(GpiodBoardTest, AtTheEndTheExpandersGoIntoResetAfterTheirLatchesWentLow) {
    interlock.expander_reset = 26;
    const int reset = *line_of_pin(26);
    auto board = make();
    board->claim(plan());
    board->write(100, 1, Load::coil);
    const size_t before = log.size();
    board->release();
    const size_t into_reset = log.last("drive " + std::to_string(reset) + " = 0");
    EXPECT_GT(into_reset, before);
    EXPECT_LT(log.last("drive 32:"), into_reset);
    EXPECT_EQ(registers.value(0x20, Mcp23017::OLATA), 0);
    // The end after the release: the chips are in reset already, nothing is written to them.
    board.reset();
    const std::string said = reported();
    EXPECT_EQ(said.find("could not leave the outputs low"), std::string::npos) << said;
    EXPECT_LT(log.last("drive 32:"), into_reset);
}

namespace {

// The gpiomem device of a BCM2711: a file whose level register the chip below keeps as the
// kernel's lines are (or, for another SoC's device, does not).
class SocRegisters {
public:
    explicit SocRegisters(const std::string& directory)
        : path(directory + "/gpiomem"), layout(*registers_of("brcm,bcm2711")) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(std::string(layout.size, '\0').data(), static_cast<long>(layout.size));
    }
    void set_level(int line, int level) {
        uint32_t word = this->word(layout.level);
        word = level ? word | (1u << line) : word & ~(1u << line);
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<long>(layout.level));
        file.write(reinterpret_cast<const char*>(&word), 4);
    }
    uint32_t word(size_t offset) const {
        uint32_t value = 0;
        std::ifstream file(path, std::ios::binary);
        file.seekg(static_cast<long>(offset));
        file.read(reinterpret_cast<char*>(&value), 4);
        return value;
    }
    GpiodBoard::FastPathOpener opener() const {
        return [this](uint32_t writable, std::string& why) {
            return MappedGpio::map(path, layout, writable, why);
        };
    }

    const std::string path;
    const GpioRegisters layout;
};

// The fake chip, its output lines' levels shown in the level register too.
class MirroredChip : public FakeChip {
public:
    MirroredChip(Log& log, Lines& lines, SocRegisters& registers)
        : FakeChip(log, {}, lines), registers(registers) {}
    int request_outputs(const std::vector<int>& offsets) override {
        requests.push_back(offsets);
        return FakeChip::request_outputs(offsets);
    }
    void set_values(int request, const std::vector<int>& levels) override {
        FakeChip::set_values(request, levels);
        for (size_t i = 0; i < levels.size(); ++i)
            registers.set_level(requests[static_cast<size_t>(request)][i], levels[i]);
    }

private:
    SocRegisters& registers;
    std::vector<std::vector<int>> requests;
};

}  // namespace

// Through the SoC's registers the scanner's select writes and data reads make no call to the
// chip; where the registers do not follow the lines (another SoC's device), or there are none,
// or the path is off, everything goes through the chip as before, and the board says why.
TEST_F(GpiodBoardTest, TheMatrixGoesThroughTheSocsRegistersWhereTheyFollowTheLines) {
    tiltor_test::TemporaryDirectory directory;
    SocRegisters soc(directory.path());
    struct Case {
        const char* name;
        bool mirrored;  // the registers follow the lines
        int data;       // the data line (pin 7, line 4) through the registers; the chip reads 1
        bool opener;
        bool device;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"the registers follow", true, 1, true, true, "/gpiomem (BCM2711 registers)"},
        {"another SoC's device", false, 1, true, true, "do not follow the lines"},
        {"another input register", true, 0, true, true, "do not follow the lines"},
        {"no device", true, 1, true, false, "(cannot open "},
        {"off", true, 1, false, true, "the GPIO character device (gpio-fast-path off)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        soc.set_level(4, c.data);
        GpiodBoard board(
            [&]() -> std::unique_ptr<LineChip> {
                if (c.mirrored) return std::make_unique<MirroredChip>(log, lines, soc);
                return std::make_unique<FakeChip>(log, std::map<int, std::string>{}, lines);
            },
            [this] { return std::make_unique<RegisterModel>(log, std::set<int>{0x20}, registers); },
            0, {},
            !c.opener ? nullptr
            : c.device
                ? soc.opener()
                : GpiodBoard::FastPathOpener([&](uint32_t writable, std::string& why) {
                      return MappedGpio::map(directory.path() + "/none", soc.layout, writable, why);
                  }));
        board.claim(plan());
        std::string said;
        for (const auto& line : board.describe()) said += line + "\n";
        EXPECT_NE(said.find(c.says), std::string::npos) << said;

        const bool fast = c.mirrored && c.data == 1 && c.opener && c.device;
        const size_t before = log.size();
        const PinLevel select[] = {{0, 1}, {4, 1}, {1, 0}};  // lines 17 and 23 high, 18 low
        board.write_all(select, 3, Load::select);
        soc.set_level(4, 0);                     // the data line (pin 7): a closed switch
        EXPECT_EQ(board.read(7), fast ? 0 : 1);  // the chip's line reads open here
        const std::vector<std::string> calls = chip_calls_since(before);
        if (fast) {
            EXPECT_EQ(calls, std::vector<std::string>{});
            EXPECT_EQ(soc.word(soc.layout.set), (1u << 17) | (1u << 23));
            EXPECT_EQ(soc.word(soc.layout.clear), 1u << 18);
        } else {
            EXPECT_EQ(calls.at(0), "drive 17,18,27,22,23,24 = 1,0,0,0,1,0");
        }
        soc.set_level(4, 1);
    }
}

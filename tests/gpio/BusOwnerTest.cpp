// The bus's owner against the chip model and a bus that fails the way a real one does: NAKs
// from coil noise, a chip that goes away for a while, a chip that resets.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gpio/i2c/BusOwner.h"
#include "gpio/i2c/ExpanderModel.h"
#include "support/BoardRecorder.h"

using namespace tiltor_driver::gpio;
using namespace tiltor_driver::gpio::i2c;
using namespace std::chrono_literals;
using tiltor_test::wait_until;

namespace {

// The owner's numbers of the two expanders, and their I2C addresses.
constexpr int CHIP = 0;
constexpr int OTHER = 1;
constexpr int ADDRESS[] = {0x20, 0x21};

struct Write {
    int address;
    uint8_t reg;
    uint8_t value;
};

// The chip model behind a bus the test steers: it can fail the next writes, hold writes at a
// gate, and it records each latch write.
class ScriptedBus : public I2cBus {
public:
    ScriptedBus()
        : model([this](int address, uint16_t driven, uint16_t) {
              std::lock_guard<std::mutex> lock(mutex);
              pins[address] = driven;
          }) {}

    ExpanderModel model;

    void fail_next_writes(int count) {
        std::lock_guard<std::mutex> lock(mutex);
        failing_writes = count;
    }
    void close_gate() {
        std::lock_guard<std::mutex> lock(mutex);
        gate_open = false;
    }
    void open_gate() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gate_open = true;
        }
        opened.notify_all();
    }
    // Whether a write waits at the closed gate.
    bool someone_waits() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    std::vector<Write> latch_writes() {
        std::lock_guard<std::mutex> lock(mutex);
        return latches;
    }
    uint16_t driven(int address) {
        std::lock_guard<std::mutex> lock(mutex);
        return pins[address];
    }

    std::string name() const override { return "test bus"; }
    void check_free(int) override {}
    void write_register(int address, uint8_t reg, uint8_t value) override {
        pass_gate();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failing_writes > 0) {
                --failing_writes;
                throw std::runtime_error("no acknowledgement");
            }
        }
        model.write_register(address, reg, value);
        if (reg == Mcp23017::OLATA || reg == Mcp23017::OLATB) {
            std::lock_guard<std::mutex> lock(mutex);
            latches.push_back({address, reg, value});
        }
    }
    uint8_t read_register(int address, uint8_t reg) override {  // the gate holds writes only
        return model.read_register(address, reg);
    }
    void write_register_pair(int address, uint8_t reg, uint8_t first, uint8_t second) override {
        pass_gate();
        model.write_register_pair(address, reg, first, second);
        std::lock_guard<std::mutex> lock(mutex);
        latches.push_back({address, reg, first});
        latches.push_back({address, static_cast<uint8_t>(reg + 1), second});
        ++pair_count;
    }
    int pairs() {
        std::lock_guard<std::mutex> lock(mutex);
        return pair_count;
    }

private:
    void pass_gate() {
        std::unique_lock<std::mutex> lock(mutex);
        waiting = !gate_open;
        opened.wait(lock, [&] { return gate_open; });
        waiting = false;
    }

    std::mutex mutex;
    std::condition_variable opened;
    bool gate_open = true;
    bool waiting = false;
    int failing_writes = 0;
    int pair_count = 0;
    std::vector<Write> latches;
    std::map<int, uint16_t> pins;
};

class BusOwnerTest : public testing::Test {
protected:
    BusOwnerTest() {
        for (int address : ADDRESS) {
            bus.model.add_chip(address);
            owner.add(address, 0xFFFF, 0);
        }
    }
    bool pin_high(int expander, int pin) { return (bus.driven(ADDRESS[expander]) >> pin) & 1; }
    // Holds the owner in a transfer at the closed gate, so what the test states next queues.
    void hold_the_owner() {
        bus.close_gate();
        owner.post(OTHER, 1, 0x80, 0x80, Load::lamp);
        ASSERT_TRUE(wait_until([&] { return bus.someone_waits(); }));
    }

    ScriptedBus bus;
    std::atomic<int> faults{0};
    // A coil may take 50 ms to go off here, not 20: two tests side by side on a loaded machine
    // must not see a fault where the owner was only slow to be scheduled.
    BusOwner owner{bus, "test", BusOwner::Options{0, 100ms, 50ms},
                   [this](const std::string&) { faults.fetch_add(1); }};
};

}  // namespace

// A coil's off-write that the chip does not acknowledge is made again, with no further command,
// until the coil is off: after one NAK, after three, and with the chip gone for 100 ms (past
// the time a coil may take to go off: the whole bus is switched off too, last).
TEST_F(BusOwnerTest, AFailedOffWriteIsRetriedUntilTheCoilIsOff) {
    struct Case {
        const char* name;
        int failing_writes;
        std::chrono::milliseconds down;
        int faults_after;
    };
    const std::vector<Case> cases = {
        {"one NAK", 1, 0ms, 0}, {"three NAKs", 3, 0ms, 0}, {"down 100 ms", 0, 100ms, 1}};
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
        ASSERT_TRUE(pin_high(CHIP, 0));
        const uint64_t retries = owner.statistics().retries;
        bus.fail_next_writes(c.failing_writes);
        if (c.down.count() > 0) bus.model.fail(ADDRESS[CHIP], c.down);
        owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
        EXPECT_TRUE(wait_until([&] { return !pin_high(CHIP, 0); }));
        EXPECT_GE(owner.statistics().retries - retries, static_cast<uint64_t>(c.failing_writes));
        EXPECT_EQ(faults, c.faults_after);
    }
    testing::internal::GetCapturedStderr();
}

// An expander that returns to its power-on state (a brown-out) is found by the check, set up
// again and its latches rewritten, without a command.
TEST_F(BusOwnerTest, AnExpanderFoundResetIsSetUpAgain) {
    ASSERT_TRUE(owner.write(CHIP, 1, 0x0F, 0x05, Load::lamp));
    testing::internal::CaptureStderr();
    bus.model.reset(ADDRESS[CHIP]);
    ASSERT_FALSE(pin_high(CHIP, 8));  // every pin an input: the lamp is out
    const bool back = wait_until([&] {
        return pin_high(CHIP, 8) && pin_high(CHIP, 10) && owner.statistics().resets_found == 1;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(back);
    EXPECT_EQ(bus.model.read_register(ADDRESS[CHIP], Mcp23017::IODIRB), 0x00);
    EXPECT_NE(said.find("the MCP23017 at 0x20 on test bus lost its set-up"), std::string::npos)
        << said;
}

// Writers on many threads: every transfer is the owner's.
TEST_F(BusOwnerTest, EveryTransferIsMadeOnTheOwnersThread) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto bit = static_cast<uint8_t>(1 << t);
                owner.write(t % 2 ? CHIP : OTHER, t / 2, bit, i % 2 ? bit : 0, Load::lamp);
                owner.post(CHIP, 0, bit, i % 2 ? 0 : bit, Load::coil);
            }
        });
    }
    for (auto& writer : writers) writer.join();
    owner.read(CHIP, 3);
    const auto threads = bus.model.transfer_threads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// What waits is written in order of its load, each port once with its latest latch, a chip's two
// ports in one transfer, so a coil waits at most for the transfer under way.
TEST_F(BusOwnerTest, TheMostUrgentGoesFirstAndAPortChangedOftenIsWrittenOnce) {
    ASSERT_TRUE(owner.write(CHIP, 1, 0x01, 0x01, Load::coil));  // on, to go off below
    hold_the_owner();
    auto written = [&] {  // all but port B of the other chip, which the held write is for
        std::vector<Write> found;
        for (const auto& write : bus.latch_writes()) {
            if (write.address != ADDRESS[OTHER] || write.reg != Mcp23017::OLATB) {
                found.push_back(write);
            }
        }
        return found;
    };
    const size_t before = written().size();
    for (int i = 0; i < 10; ++i) {
        owner.post(OTHER, 0, 0xFF, static_cast<uint8_t>(i), Load::display);
    }
    owner.post(CHIP, 0, 0x10, 0x10, Load::lamp);
    owner.post(OTHER, 0, 0x80, 0x80, Load::display);
    owner.post(CHIP, 1, 0x02, 0x02, Load::relay);
    owner.post(CHIP, 1, 0x04, 0x04, Load::coil);  // the same port as the relay: it goes up
    owner.post(CHIP, 1, 0x01, 0x00, Load::coil);  // a coil going off
    const int pairs = bus.pairs();
    bus.open_gate();
    ASSERT_TRUE(wait_until([&] { return written().size() >= before + 3; }));
    std::vector<Write> got = written();
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    ASSERT_EQ(got.size(), 3u);
    // First the chip with the coil going off, both its ports in one transfer.
    EXPECT_EQ(bus.pairs(), pairs + 1);
    EXPECT_EQ(got[0].address, ADDRESS[CHIP]);
    EXPECT_EQ(got[0].reg, Mcp23017::OLATA);
    EXPECT_EQ(got[0].value, 0x10);
    EXPECT_EQ(got[1].reg, Mcp23017::OLATB);
    EXPECT_EQ(got[1].value, 0x06);  // the coil off, the other coil and the relay on
    EXPECT_EQ(got[2].address, ADDRESS[OTHER]);
    EXPECT_EQ(got[2].value, 0x89);  // ten digits, one transfer: the last
    EXPECT_EQ(bus.model.read_register(ADDRESS[CHIP], Mcp23017::OLATA), 0x10);
    EXPECT_EQ(bus.model.read_register(ADDRESS[CHIP], Mcp23017::OLATB), 0x06);
}

// A coil that cannot be switched off in time takes every output of the bus off: said, the
// handler called once, and nothing switched on after.
TEST_F(BusOwnerTest, ACoilThatCannotGoOffSwitchesTheWholeBusOff) {
    ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
    ASSERT_TRUE(owner.write(OTHER, 1, 0x40, 0x40, Load::lamp));
    testing::internal::CaptureStderr();
    bus.model.fail(ADDRESS[CHIP], 200ms);
    owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
    ASSERT_TRUE(wait_until([&] { return faults == 1; }));
    EXPECT_FALSE(owner.write(OTHER, 1, 0x20, 0x20, Load::lamp)) << "refused after the fault";
    EXPECT_TRUE(wait_until([&] { return !pin_high(CHIP, 0) && !pin_high(OTHER, 14); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pin_high(OTHER, 13));
    EXPECT_EQ(faults, 1);
    EXPECT_NE(owner.statistics().fault.find("did not take a coil's switching off within 50 ms"),
              std::string::npos);
    EXPECT_NE(said.find("every output of the bus switched off"), std::string::npos) << said;
}

// make_safe leaves every latch low and every pin an input, and nothing is written after it.
TEST_F(BusOwnerTest, MakeSafeIsTheLastWord) {
    ASSERT_TRUE(owner.write(CHIP, 0, 0xFF, 0xFF, Load::lamp));
    owner.make_safe();
    owner.post(CHIP, 0, 0x01, 0x01, Load::coil);
    for (int address : ADDRESS) {
        EXPECT_EQ(bus.model.read_register(address, Mcp23017::OLATA), 0);
        EXPECT_EQ(bus.model.read_register(address, Mcp23017::IODIRA), 0xFF);
        EXPECT_EQ(bus.model.read_register(address, Mcp23017::IODIRB), 0xFF);
    }
    EXPECT_TRUE(bus.latch_writes().empty() || bus.latch_writes().back().value == 0);
}

// The bus's owner against the chip model and a bus that fails the way a real one does: NAKs
// from coil noise, a chip that goes away for a while, a chip that resets, a transfer that
// hangs, a data line stuck low.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "gpio/i2c/BusOwner.h"
#include "gpio/i2c/ExpanderModel.h"
#include "support/BoardRecorder.h"
#include "support/CapturingLog.h"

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
    // The next `count` writes are acknowledged, every one after is not.
    void fail_writes_after(int count) {
        std::lock_guard<std::mutex> lock(mutex);
        passing_writes = count;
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
        nak_when_told();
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
        nak_when_told();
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
    void nak_when_told() {
        std::lock_guard<std::mutex> lock(mutex);
        if (failing_writes > 0) {
            --failing_writes;
            throw std::runtime_error("no acknowledgement");
        }
        if (passing_writes == 0) throw std::runtime_error("no acknowledgement");
        if (passing_writes > 0) --passing_writes;
    }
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
    int passing_writes = -1;  // -1: every write passes
    int pair_count = 0;
    std::vector<Write> latches;
    std::map<int, uint16_t> pins;
};

class BusOwnerTest : public testing::Test {
protected:
    // The owner's lines, kept to be read; hold() keeps every writer waiting at its line until
    // let_go(): a journal that keeps a line waiting.
    class OwnerLog : public tiltor_driver::utility::Log {
    public:
        void write(tiltor_driver::utility::Severity severity, const std::string& function,
                   const std::string& text) override {
            {
                std::unique_lock<std::mutex> lock(mutex);
                writing = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !held; });
            }
            lines.write(severity, function, text);
        }
        void hold() {
            std::lock_guard<std::mutex> lock(mutex);
            held = true;
            writing = false;
        }
        bool wait_for_writer() {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, 60s, [&] { return writing; });
        }
        void let_go() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                held = false;
            }
            changed.notify_all();
        }
        std::string said() const { return lines.joined(); }

    private:
        tiltor_test::CapturingLog lines;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, writing = false;
    };

    BusOwnerTest() {
        for (int address : ADDRESS) {
            bus.model.add_chip(address);
            owner.add(address, 0xFFFF, 0);
        }
    }
    // A test that ends with the owner held must not hang in the owner's destructor.
    ~BusOwnerTest() override { bus.open_gate(); }
    bool pin_high(int expander, int pin) { return (bus.driven(ADDRESS[expander]) >> pin) & 1; }
    // Holds the owner in a transfer at the closed gate, so what the test states next queues.
    void hold_the_owner() {
        bus.close_gate();
        owner.post(OTHER, 1, 0x80, 0x80, Load::lamp);
        ASSERT_TRUE(wait_until([&] { return bus.someone_waits(); }));
    }

    ScriptedBus bus;
    OwnerLog log;
    std::atomic<int> faults{0};
    // A coil may take 50 ms to go off here, not 20: two tests side by side on a loaded machine
    // must not see a fault where the owner was only slow to be scheduled.
    std::atomic<bool> held_at_fault{false};  // whether a transfer hung when the fault came
    BusOwner owner{bus, "test", BusOwner::Options{0, 100ms, 50ms},
                   [this](const std::string&) {
                       held_at_fault = bus.someone_waits();
                       faults.fetch_add(1);
                   },
                   log};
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
}

// The owner says the bus's trouble with its lock let go: the scanner states its coils under
// that lock, and a line the journal keeps waiting must not keep a coil from being stated.
TEST_F(BusOwnerTest, ALineKeptWaitingHoldsUpNoCoil) {
    log.hold();
    const struct LetGo {
        OwnerLog& log;
        ~LetGo() { log.let_go(); }  // on every way out
    } let_go{log};
    bus.fail_next_writes(1);
    owner.post(CHIP, 1, 0x01, 0x01, Load::lamp);
    ASSERT_TRUE(log.wait_for_writer());  // the NAK is being said
    std::atomic<bool> stated{false};
    std::thread scanner([&] {
        owner.post(CHIP, 0, 0x01, 0x01, Load::coil);
        stated = true;
    });
    EXPECT_TRUE(wait_until([&] { return stated.load(); }, 60s));
    log.let_go();
    scanner.join();
}

// An expander that returns to its power-on state (a brown-out) is found by the check, set up
// again and its latches rewritten, without a command.
TEST_F(BusOwnerTest, AnExpanderFoundResetIsSetUpAgain) {
    ASSERT_TRUE(owner.write(CHIP, 1, 0x0F, 0x05, Load::lamp));
    bus.model.reset(ADDRESS[CHIP]);
    ASSERT_FALSE(pin_high(CHIP, 8));  // every pin an input: the lamp is out
    const bool back = wait_until([&] {
        return pin_high(CHIP, 8) && pin_high(CHIP, 10) && owner.statistics().resets_found == 1;
    });
    const std::string said = log.said();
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
    bus.model.fail(ADDRESS[CHIP], 200ms);
    owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
    ASSERT_TRUE(wait_until([&] { return faults == 1; }));
    EXPECT_FALSE(owner.write(OTHER, 1, 0x20, 0x20, Load::lamp)) << "refused after the fault";
    EXPECT_TRUE(wait_until([&] { return !pin_high(CHIP, 0) && !pin_high(OTHER, 14); }));
    const std::string said = log.said();
    EXPECT_FALSE(pin_high(OTHER, 13));
    EXPECT_EQ(faults, 1);
    EXPECT_NE(owner.statistics().fault.find("did not take a coil's switching off within 50 ms"),
              std::string::npos);
    EXPECT_NE(said.find("every output of the bus switched off"), std::string::npos) << said;
}

// An owner kept off the bus while a coil's off waits, past the coil-off limit, is a busy machine
// (its thread not yet scheduled, or waiting for its lock), not a bus that holds the off up: the
// off goes out once the owner is back, and nothing is switched off. Here a job that makes no
// transfer holds the owner.
TEST_F(BusOwnerTest, AnOwnerKeptOffTheBusIsNoBusFault) {
    ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
    std::promise<void> release;
    std::atomic<bool> held{false};
    std::thread holder([&, back = release.get_future()] {
        owner.call([&](I2cBus&) {
            held = true;
            back.wait();
        });
    });
    EXPECT_TRUE(wait_until([&] { return held.load(); }));
    owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
    std::this_thread::sleep_for(3 * 50ms);  // the limit here, thrice: the guard has looked
    release.set_value();
    holder.join();
    EXPECT_TRUE(wait_until([&] { return !pin_high(CHIP, 0); }));
    EXPECT_EQ(faults, 0) << owner.statistics().fault;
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

// A coil on, then a fault that keeps it on: the owner must switch the whole bus off, however
// the fault hides from it.
struct BusFault {
    const char* name;
    // Given the coil on (port A bit 0 of CHIP), brings the fault and asks the coil off.
    std::function<void(ScriptedBus&, BusOwner&)> bring;
    const char* said;
    bool transfer_hangs;
};

void PrintTo(const BusFault& fault, std::ostream* out) { *out << fault.name; }

class BusFaultTest : public BusOwnerTest, public testing::WithParamInterface<BusFault> {};

TEST_P(BusFaultTest, SwitchesTheWholeBusOff) {
    const BusFault& fault = GetParam();
    fault.bring(bus, owner);
    const bool switched_off = wait_until([&] { return faults == 1; });
    const std::string said = log.said();
    ASSERT_TRUE(switched_off) << said;
    EXPECT_EQ(held_at_fault, fault.transfer_hangs);
    EXPECT_NE(owner.statistics().fault.find(fault.said), std::string::npos)
        << owner.statistics().fault;
    EXPECT_NE(said.find("every output of the bus switched off"), std::string::npos) << said;
    EXPECT_FALSE(owner.write(OTHER, 0, 0x01, 0x01, Load::lamp)) << "refused after the fault";
}

const char* const NOT_OFF = "did not take a coil's switching off within 50 ms";

INSTANTIATE_TEST_SUITE_P(
    BusOwner, BusFaultTest,
    testing::Values(
        // The off asked while the on is still on the wire; the chip NAKs all after the on.
        BusFault{"OffWhileTheOnIsOnTheWire",
                 [](ScriptedBus& bus, BusOwner& owner) {
                     bus.close_gate();
                     owner.post(CHIP, 0, 0x01, 0x01, Load::coil);
                     ASSERT_TRUE(wait_until([&] { return bus.someone_waits(); }));
                     owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
                     bus.fail_writes_after(1);
                     bus.open_gate();
                 },
                 NOT_OFF, false},
        // The on failed (it may still have reached the latch) and the chip NAKs from then on.
        BusFault{"OffAfterAnOnThatFailed",
                 [](ScriptedBus& bus, BusOwner& owner) {
                     bus.fail_writes_after(0);
                     owner.post(CHIP, 0, 0x01, 0x01, Load::coil);
                     ASSERT_TRUE(wait_until([&] { return owner.statistics().failures > 0; }));
                     owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
                 },
                 NOT_OFF, false},
        // Noise sets a latch the owner had low; the chip NAKs every repair.
        BusFault{"ALatchFoundHighUnasked",
                 [](ScriptedBus& bus, BusOwner&) {
                     bus.fail_writes_after(0);
                     bus.model.write_register(ADDRESS[CHIP], Mcp23017::OLATA, 0x01);
                 },
                 NOT_OFF, false},
        // The off's transfer never ends (until the adapter's timeout, here never).
        BusFault{"TheOffsTransferHangs",
                 [](ScriptedBus& bus, BusOwner& owner) {
                     ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
                     bus.close_gate();
                     owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
                 },
                 NOT_OFF, true},
        // Every write looks acknowledged and none arrives; every register reads 0.
        BusFault{"TheDataLineStuckLow",
                 [](ScriptedBus& bus, BusOwner& owner) {
                     ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
                     bus.model.hold_data_low(true);
                     owner.post(CHIP, 0, 0x01, 0x00, Load::coil);
                 },
                 "was found reset 3 times within 10 s", false},
        // A chip that keeps losing its set-up (its power, its RESET line).
        BusFault{"AChipResetAgainAndAgain",
                 [](ScriptedBus& bus, BusOwner& owner) {
                     ASSERT_TRUE(owner.write(CHIP, 0, 0x01, 0x01, Load::coil));
                     for (uint64_t found = 1; found <= 2; ++found) {
                         bus.model.reset(ADDRESS[CHIP]);
                         ASSERT_TRUE(wait_until([&] {
                             return owner.statistics().resets_found == found &&
                                    (bus.driven(ADDRESS[CHIP]) & 1) == 1;
                         }));
                     }
                     bus.model.reset(ADDRESS[CHIP]);
                 },
                 "was found reset 3 times within 10 s", false}),
    [](const testing::TestParamInfo<BusFault>& info) { return std::string(info.param.name); });

// make_safe outlasts a NAK burst, and does not take an acknowledgement for proof: a chip
// that reads back otherwise (the data line stuck low) is named, in bounded time.
TEST_F(BusOwnerTest, MakeSafeRetriesAndReadsBack) {
    struct Case {
        const char* name;
        int failing_writes;
        bool data_low;
        const char* said;  // empty: done
    };
    const std::vector<Case> cases = {{"a NAK burst", 3, false, ""},
                                     {"the data line stuck low", 0, true, "IODIRA read back 0x00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBus fresh;
        for (int address : ADDRESS) fresh.model.add_chip(address);
        BusOwner safe{fresh, "test", BusOwner::Options{}, nullptr, log};
        for (int address : ADDRESS) safe.add(address, 0xFFFF, 0);
        ASSERT_TRUE(safe.write(CHIP, 0, 0x01, 0x01, Load::coil));
        fresh.fail_next_writes(c.failing_writes);
        fresh.model.hold_data_low(c.data_low);
        std::string error;
        try {
            safe.make_safe();
        } catch (const std::runtime_error& failure) {
            error = failure.what();
        }
        if (*c.said == '\0') {
            EXPECT_EQ(error, "");
            for (int address : ADDRESS) {
                EXPECT_EQ(fresh.model.read_register(address, Mcp23017::OLATA), 0);
                EXPECT_EQ(fresh.model.read_register(address, Mcp23017::IODIRA), 0xFF);
                EXPECT_EQ(fresh.model.read_register(address, Mcp23017::IODIRB), 0xFF);
            }
        } else {
            EXPECT_NE(error.find("the MCP23017 at 0x20 on test bus: " + std::string(c.said)),
                      std::string::npos)
                << error;
        }
    }
}

// The set-up leaves no pin floating (the unused pulled up; GPA7 and GPB7, output-only, driven
// low) and no input inverted, whatever another program left in IPOL.
TEST_F(BusOwnerTest, SetUpLeavesNoPinFloatingAndNoInputInverted) {
    constexpr int LEFT = 0x22;
    bus.model.add_chip(LEFT);
    bus.model.write_register(LEFT, Mcp23017::IPOLA, 0xFF);
    bus.model.write_register(LEFT, Mcp23017::IPOLB, 0xFF);
    const int chip = owner.add(LEFT, 0x0001, 0x0002);  // GPA0 an output, GPA1 an input
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::IPOLA), 0x00);
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::IPOLB), 0x00);
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::IODIRA), 0x7E);
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::IODIRB), 0x7F);
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::GPPUA), 0x7E);
    EXPECT_EQ(bus.model.read_register(LEFT, Mcp23017::GPPUB), 0x7F);
    EXPECT_EQ(owner.read(chip, 1), 1) << "an open switch reads high";
}

// A stop asked while the bus is being switched off (the guard has let go of the lock to say so
// and to call the fault's handler) ends: after a fault the guard has no deadline that would
// wake it again, so it must see the stop before it waits.
TEST(BusOwnerEnd, AStopAskedWhileTheBusIsSwitchedOffEnds) {
    ScriptedBus bus;
    for (int address : ADDRESS) bus.model.add_chip(address);
    std::mutex mutex;
    std::condition_variable changed;
    bool handling = false, let_go = false;
    tiltor_driver::utility::SilentLog log;
    auto owner = std::make_unique<BusOwner>(
        bus, "test", BusOwner::Options{0, 100ms, 50ms},
        [&](const std::string&) {
            std::unique_lock<std::mutex> lock(mutex);
            handling = true;
            changed.notify_all();
            changed.wait(lock, [&] { return let_go; });
        },
        log);
    for (int address : ADDRESS) owner->add(address, 0xFFFF, 0);
    ASSERT_TRUE(owner->write(CHIP, 0, 0x01, 0x01, Load::coil));
    bus.close_gate();
    owner->post(CHIP, 0, 0x01, 0x00, Load::coil);  // its transfer hangs: the guard steps in
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return handling; }));
    }
    auto ended = std::async(std::launch::async, [&] { owner.reset(); });
    // Time for the stop to be asked while the handler still runs (it is, unless this thread
    // was slower than the destructor's first lines: then the test shows less, never fails).
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        let_go = true;
    }
    changed.notify_all();
    bus.open_gate();
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the owner never ended";
}

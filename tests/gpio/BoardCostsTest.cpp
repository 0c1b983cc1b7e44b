// The simulated board's cost model: the profiles and figures it reads, what each call is
// charged, and one transfer at a time on the bus. Times are checked against lower bounds, and
// upper bounds only where the charge is many times what a busy machine adds.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "support/BoardRecorder.h"
#include "tiltor/gpio/BoardCosts.h"
#include "tiltor/gpio/SimulatedBoard.h"

using namespace std::chrono;
using tiltor_driver::gpio::BoardCosts;
using tiltor_driver::gpio::PinLevel;
using tiltor_driver::gpio::SimulatedBoard;

namespace {

double milliseconds_of(const std::function<void()>& call) {
    const auto start = steady_clock::now();
    call();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

double thread_cpu_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Pi lines 1-3; an expander at base 100 (ports 100-107 and 108-115), another at 120.
std::shared_ptr<SimulatedBoard> board_with(const std::string& costs) {
    auto board = tiltor_test::quiet_board();
    board->add_expander({100, 0x20});
    board->add_expander({120, 0x21});
    for (int pin : {1, 2, 3}) board->set_mode(pin, tiltor_driver::gpio::PinMode::output);
    for (int pin = 100; pin < 136; ++pin)
        board->set_mode(pin, tiltor_driver::gpio::PinMode::output);
    board->set_costs(BoardCosts::parse(costs));
    return board;
}

}  // namespace

TEST(BoardCosts, ProfilesAndFiguresAreRead) {
    struct Case {
        std::string text;
        long read_ns, write_ns;
        int i2c_khz;
    };
    const std::vector<Case> cases = {
        {"none", 0, 0, 0},
        {"pi4", 1400, 2200, 100},
        {"pi4,i2c=400", 1400, 2200, 400},
        {"read=10,write=20,i2c=1000", 10, 20, 1000},
        {"pi3,read=0", 0, 4400, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const BoardCosts costs = BoardCosts::parse(c.text);
        EXPECT_EQ(costs.gpio_read.count(), c.read_ns);
        EXPECT_EQ(costs.gpio_write.count(), c.write_ns);
        EXPECT_EQ(costs.i2c_khz, c.i2c_khz);
    }
    // The MCP23017's register transfers at the Pi's default clock and at fast mode.
    EXPECT_EQ(BoardCosts::parse("pi4").register_write(), microseconds(290));
    EXPECT_EQ(BoardCosts::parse("pi4").register_read(), microseconds(380));
    EXPECT_EQ(BoardCosts::parse("pi4,i2c=400").register_write(), nanoseconds(72500));
    EXPECT_TRUE(BoardCosts::parse("none").none());
    EXPECT_FALSE(BoardCosts::parse("i2c=100").none());
    EXPECT_EQ(BoardCosts::profiles().front(), "none");
}

TEST(BoardCosts, WhatIsNotAModelIsRefusedSayingWhatIs) {
    for (const char* text :
         {"", "pi6", "pi4,", "i2c=fast", "i2c=-1", "clock=100", "read=10,pi4", "pi4 "}) {
        SCOPED_TRACE(text);
        try {
            BoardCosts::parse(text);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("give none, pi3, pi4, pi5 (or pi3-gpiomem"),
                      std::string::npos)
                << error.what();
        }
    }
}

// Each call takes at least what the model charges; several lines of one call cost one call.
TEST(BoardCosts, EachCallIsChargedWhatTheModelSays) {
    // 20 ms, 100 ms, 29/38 ms: three Pi writes' charge would be 200 ms more than one's.
    auto board = board_with("read=20000000,write=100000000,i2c=1");
    struct Case {
        const char* what;
        std::function<void()> call;
        double at_least_ms, below_ms;
    };
    const PinLevel select[] = {{1, 1}, {2, 1}, {3, 1}};
    const std::vector<Case> cases = {
        {"a Pi line read", [&] { board->read(1); }, 20, 1000},
        {"a Pi line write", [&] { board->write(1, 0); }, 100, 1000},
        {"three Pi lines in one call", [&] { board->write_all(select, 3); }, 100, 200},
        {"an expander register write", [&] { board->write(100, 1); }, 29, 1000},
        {"an expander register read", [&] { board->read(101); }, 38, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double took = milliseconds_of(c.call);
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, c.below_ms);
    }
}

TEST(BoardCosts, AnExpanderPortIsOneTransferAndAnUnchangedLatchNone) {
    auto board = board_with("none");
    struct Case {
        std::vector<PinLevel> levels;
        uint64_t transfers;
    };
    const std::vector<Case> cases = {
        {{{100, 1}, {101, 1}, {102, 1}}, 1},  // three pins of port A
        {{{100, 1}, {101, 1}, {102, 1}}, 0},  // as they are
        {{{100, 0}, {108, 1}, {120, 1}}, 2},  // ports A and B in one, the other expander
        {{{1, 1}, {2, 1}}, 0},                // Pi lines
        {{{109, 1}, {109, 0}}, 0},            // the last level of a pin holds: as it is
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t before = board->bus_writes();
        board->write_all(cases[i].levels.data(), cases[i].levels.size());
        EXPECT_EQ(board->bus_writes() - before, cases[i].transfers);
    }
    EXPECT_EQ(board->level(101), 1);
    EXPECT_EQ(board->level(100), 0);
    EXPECT_EQ(board->level(108), 1);
    EXPECT_TRUE(board->is_on_bus(100));
    EXPECT_TRUE(board->is_on_bus(135));
    EXPECT_FALSE(board->is_on_bus(1));
}

// One bus carries one transfer at a time: two threads writing two expanders take as long as
// all their transfers one after the other. A transfer sleeps; it does not spin.
TEST(BoardCosts, TheBusCarriesOneTransferAtATimeAndTheCallerSleeps) {
    auto board = board_with("i2c=10");  // 2.9 ms a register write
    constexpr int WRITES = 10;
    double cpu_ms = 0;
    auto toggle = [&](int pin, double* cpu) {
        const double before = thread_cpu_milliseconds();
        for (int i = 0; i < WRITES; ++i) board->write(pin, (i + 1) % 2);
        if (cpu) *cpu = thread_cpu_milliseconds() - before;
    };
    const uint64_t before = board->bus_writes();
    const double took = milliseconds_of([&] {
        std::thread other(toggle, 120, nullptr);
        toggle(100, &cpu_ms);
        other.join();
    });
    EXPECT_GE(took, 2 * WRITES * 2.9);
    EXPECT_LT(cpu_ms, WRITES * 2.9 / 2);
    EXPECT_EQ(board->bus_writes() - before, 2u * WRITES);
}

#pragma once
// The one owner of an I2C bus and its MCP23017 expanders: its thread ("tiltor-i2c") makes
// every transfer on the bus, from construction to destruction. Callers state a port's wanted
// latch and go on (post) or wait for the chip's acknowledgement (write); the owner
//  - writes the most urgent port first: a coil going off, coils going on, flipper relays,
//    sounds and lamps, display digits last, except that a lamp's change waits up to a few
//    milliseconds behind the display (a light show's changes gather, the display keeps pace);
//  - writes a port changed several times before its turn once, with its latest wanted latch;
//  - retries a write the chip did not acknowledge, the tries at most 5 ms apart, until it does;
//  - in the time the bus has over, reads each expander's IOCON, IODIR and OLAT back at least
//    every 100 ms, sets up again (latches rewritten, read back) a chip found in another state,
//    and writes again, as a coil going off, a latch found other than acknowledged.
// A coil's switching off (a bit of a coil's port wanted low that was wanted or acknowledged
// high, or a latch found high unasked) that the bus holds up for 20 ms is a bus fault: every
// latch of the bus is wanted low from then on, every other write is refused and the fault
// handler is called once. The bus holds it up when one transfer has been under way for that
// long since the off was asked (a second thread, "tiltor-i2c-guard", sees that while the owner
// is stuck in it), or when the off's writes have failed for that long. An owner that is merely
// not on the bus meanwhile (not yet scheduled on a busy machine, or waiting for its lock) is
// no bus fault: the heartbeat's stall limit watches the owner's progress. The same bus fault
// comes when a chip, set up again, reads back what it cannot hold (the data line stuck low:
// every bit reads low, every write looks acknowledged), and when a chip is found reset a third
// time within 10 s.
// The destructor stops both threads and joins them; it drives nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpio/i2c/I2cBus.h"
#include "gpio/i2c/Mcp23017.h"
#include "gpio/i2c/OutageReport.h"
#include "gpio/i2c/WatchedBus.h"
#include "tiltor/gpio/Board.h"
#include "utility/PriorityCondition.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::gpio::i2c {

class BusOwner {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        /// SCHED_FIFO priority of the owner's thread; 0: ordinary scheduling.
        int priority = 0;
        std::chrono::milliseconds check_period{100};
        std::chrono::milliseconds coil_off_limit{20};
        std::chrono::microseconds longest_retry_gap{5000};
        /// How long write() waits for an acknowledgement before it gives up waiting (the owner
        /// keeps trying).
        std::chrono::milliseconds write_wait{100};
        /// How long a lamp's change may wait behind the display's digits.
        std::chrono::milliseconds lamp_window{4};
        /// How long make_safe() keeps trying a chip that did not take it.
        std::chrono::milliseconds make_safe_limit{50};
        /// A chip found reset this often within the window is a bus fault.
        int resets_allowed = 2;
        std::chrono::milliseconds reset_window{10000};
    };
    /// Called once, on the guard's or the owner's thread, after every latch of the bus was
    /// wanted low: a bus fault. `why` names the chip and the fault.
    using FaultHandler = std::function<void(const std::string& why)>;

    /// `who` says the lines ("gpiod board"), written to `log`. The bus and the log must outlive
    /// the owner.
    BusOwner(I2cBus& bus, std::string who, Options options, FaultHandler on_fault,
             utility::Log& log);
    ~BusOwner();
    BusOwner(const BusOwner&) = delete;
    BusOwner& operator=(const BusOwner&) = delete;

    /// Sets an expander up (Mcp23017::start) on the owner's thread and returns its number, the
    /// first 0. Blocks; throws as start() does.
    int add(int address, uint16_t outputs, uint16_t pulled_up);
    /// The expander's directions and pull-ups from now on, set up again. Blocks.
    void set_directions(int expander, uint16_t outputs, uint16_t pulled_up);
    /// The bits of port 0 (A) or 1 (B) that `mask` selects are wanted as in `bits`. Returns at
    /// once (no allocation, and the lock it takes is never held across a transfer), but for
    /// the display: its change waits until the port's change before it is acknowledged, as
    /// each edge of a digit's latch must reach the chip.
    void post(int expander, int port, uint8_t mask, uint8_t bits, Load load);
    /// Several ports' changes stated together, as post() states one: the owner sees them all
    /// at once (a chip's two ports then go in one transfer).
    struct Change {
        int expander;
        int port;
        uint8_t mask;
        uint8_t bits;
    };
    void post_all(const Change* changes, size_t count, Load load);
    /// post(), then wait().
    bool write(int expander, int port, uint8_t mask, uint8_t bits, Load load);
    /// Blocks until the chip acknowledged the port's latch as it is wanted now, for at most the
    /// write wait. Returns whether it did.
    bool wait(int expander, int port);
    /// Runs `work` on the owner's thread, between two transfers, and blocks until it is done;
    /// what it throws is thrown here. For set-up, reads and the bring-up check.
    void call(const std::function<void(I2cBus&)>& work);
    /// Pin 0..15's level as its port reads it. Blocks; throws when the chip does not answer.
    int read(int expander, int pin);
    Mcp23017::Registers read_back(int expander);
    /// Every latch low and every pin an input on every expander, before anything else the bus
    /// has to do, each read back; a chip that does not take it is tried again for the make-safe
    /// limit. Nothing is written on the bus after it. Blocks; throws std::runtime_error naming
    /// each chip that did not take it (the others are done).
    void make_safe();

    /// Thread-safe.
    BusStatistics statistics();

private:
    struct Port {
        uint8_t wanted = 0;
        uint8_t acknowledged = 0;
        uint64_t version = 0;  // of the wanted latch; acknowledged_version is what the chip has
        uint64_t acknowledged_version = 0;
        int rank = -1;                 // the most urgent load waiting; -1: none
        Clock::time_point asked;       // when the oldest change waiting was asked for
        Clock::time_point coil_asked;  // when a coil write began to wait (the epoch: none waits)
        Clock::time_point off_asked;   // when a coil going off began to wait (the epoch: none)
        int failures = 0;
        Clock::time_point failing_since;  // the first failed write since an acknowledged one
        Clock::time_point next_try;
    };
    struct Chip {
        std::unique_ptr<Mcp23017> chip;
        Port ports[2];
        std::deque<Clock::time_point> resets_found;  // within the reset window
    };
    struct Job;

    void run();
    void guard_coils();
    bool write_due(std::unique_lock<utility::PriorityMutex>& lock, Clock::time_point now);
    bool run_job(std::unique_lock<utility::PriorityMutex>& lock);
    bool check_due(std::unique_lock<utility::PriorityMutex>& lock, Clock::time_point now);
    void check_coils(std::unique_lock<utility::PriorityMutex>& lock, Clock::time_point now);
    /// The owner's own verdict after a failed write of the port: whether a coil's off waiting
    /// there has failed for the coil-off limit.
    bool off_failed_too_long(const Port& port, Clock::time_point now) const;
    std::string not_off(const Mcp23017& chip) const;
    /// Every latch wanted low, every other write refused, the fault said and handled.
    void switch_off(std::unique_lock<utility::PriorityMutex>& lock, const std::string& why);
    Clock::time_point next_wake() const;
    Clock::time_point coil_deadline(Clock::time_point now) const;
    void make_chips_safe();
    void restore(std::unique_lock<utility::PriorityMutex>& lock, size_t chip,
                 const std::string& found);
    /// Tells the outage report how a transfer with `chip` went; the caller has let go of the
    /// lock.
    void say_outage(const Mcp23017& chip, const std::string& error);
    void acknowledged(Port& port, uint8_t value, uint64_t version, Clock::time_point now);
    void back_off(Port& port, Clock::time_point now);
    void transfer_done(Clock::time_point started, uint64_t transfers = 1);
    void roll_second(Clock::time_point now);
    Chip& chip_at(int expander);
    void submit(Job& job);
    /// post() of one change, the lock held. Returns whether a coil's off began to wait.
    bool state_change(std::unique_lock<utility::PriorityMutex>& lock, const Change& change,
                      Load load);

    WatchedBus bus;  // every transfer goes through it, so the guard sees one that lasts
    const std::string who;
    const Options options;
    const FaultHandler on_fault;
    utility::Log& log;
    OutageReport outage;

    // Guards everything below. Priority inheritance: the scanner posts under it.
    mutable utility::PriorityMutex mutex;
    utility::PriorityCondition work_waiting;   // the owner waits here
    utility::PriorityCondition guard_waiting;  // the guard waits here: a coil's off asked
    utility::PriorityCondition progress;       // writers and callers wait here
    std::vector<std::unique_ptr<Chip>> chips;  // only grows; a chip stays where it is
    std::deque<Job*> jobs;
    bool stopping = false;
    bool released = false;  // make_safe() done: nothing more is written
    std::string fault;
    // The check: one register a step, a round every check period.
    Clock::time_point round_start;
    size_t check_step = 0;
    BusStatistics totals;
    // The second under way: what it has carried so far.
    Clock::time_point second_start;
    Clock::duration second_busy{0};
    uint64_t second_transfers = 0;

    // Last: started once everything above is set.
    std::thread thread;
    std::thread guard;
};

}  // namespace tiltor_driver::gpio::i2c

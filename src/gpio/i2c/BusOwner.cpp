#include "gpio/i2c/BusOwner.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::gpio::i2c {
namespace {

using Lock = std::unique_lock<utility::PriorityMutex>;

// The order the owner carries work in: lower first.
constexpr int COIL_OFF = 0;
constexpr int JOB_FIRST = 0;  // make_safe: before anything else
constexpr int LAMP = 4;
constexpr int JOB = 5;         // set-up, reads: after every output but the display
constexpr int DISPLAY = 6;     // the check comes when nothing waits
constexpr int YOUNG_LAMP = 7;  // a lamp within its window, behind the display

int rank(Load load) {
    switch (load) {
        case Load::coil:
            return 1;
        case Load::relay:
            return 2;
        case Load::lamp:
            return LAMP;
        case Load::display:
            return DISPLAY;
        default:
            return 3;  // sounds, and the select lines should they ever hang on a bus
    }
}

constexpr auto NEVER = BusOwner::Clock::time_point::max();

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

}  // namespace

struct BusOwner::Job {
    int rank;
    std::function<void()> work;
    bool done = false;
    std::exception_ptr error;
};

BusOwner::BusOwner(I2cBus& bus, std::string who, Options options, FaultHandler on_fault,
                   utility::Log& log)
    : bus(bus),
      who(std::move(who)),
      options(options),
      on_fault(std::move(on_fault)),
      log(log),
      outage(this->who, "the I2C bus", "transfers", log),
      round_start(Clock::now()),
      second_start(Clock::now()) {
    totals.name = bus.name();
    thread = std::thread([this] { run(); });
    guard = std::thread([this] { guard_coils(); });
}

BusOwner::~BusOwner() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        stopping = true;
    }
    work_waiting.notify_all();
    guard_waiting.notify_all();
    guard.join();
    thread.join();
}

void BusOwner::submit(Job& job) {
    Lock lock(mutex);
    if (stopping) throw std::runtime_error(who + ": the I2C bus's owner has stopped");
    auto at =
        std::find_if(jobs.begin(), jobs.end(), [&](Job* other) { return other->rank > job.rank; });
    jobs.insert(at, &job);
    work_waiting.notify_all();
    progress.wait(lock, [&] { return job.done; });
    if (job.error) std::rethrow_exception(job.error);
}

void BusOwner::call(const std::function<void(I2cBus&)>& work) {
    Job job{JOB, [&] { work(bus); }, false, nullptr};
    submit(job);
}

int BusOwner::add(int address, uint16_t outputs, uint16_t pulled_up) {
    auto chip = std::make_unique<Mcp23017>(bus, address);
    call([&](I2cBus&) { chip->start(outputs, pulled_up); });
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    chips.push_back(std::make_unique<Chip>(Chip{std::move(chip), {}, {}}));
    return static_cast<int>(chips.size()) - 1;
}

BusOwner::Chip& BusOwner::chip_at(int expander) {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    return *chips.at(static_cast<size_t>(expander));
}

void BusOwner::set_directions(int expander, uint16_t outputs, uint16_t pulled_up) {
    Mcp23017& chip = *chip_at(expander).chip;
    call([&](I2cBus&) { chip.set_directions(outputs, pulled_up); });
}

int BusOwner::read(int expander, int pin) {
    Mcp23017& chip = *chip_at(expander).chip;
    int level = 1;
    call([&](I2cBus&) { level = chip.read(pin); });
    return level;
}

Mcp23017::Registers BusOwner::read_back(int expander) {
    Mcp23017& chip = *chip_at(expander).chip;
    Mcp23017::Registers found{};
    call([&](I2cBus&) { found = chip.read_back(); });
    return found;
}

void BusOwner::make_safe() {
    Job job{JOB_FIRST, [this] { make_chips_safe(); }, false, nullptr};
    submit(job);
}

// A chip that did not take it (a NAK burst, coil noise) is tried again, for a bounded time.
void BusOwner::make_chips_safe() {
    std::vector<Chip*> every;
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        released = true;
        for (auto& chip : chips) every.push_back(chip.get());
    }
    const auto until = Clock::now() + options.make_safe_limit;
    std::vector<std::string> failures(every.size());
    std::vector<size_t> left(every.size());
    for (size_t i = 0; i < left.size(); ++i) left[i] = i;
    while (!left.empty()) {
        std::vector<size_t> still;
        for (const size_t i : left) {
            try {
                every[i]->chip->make_safe();
            } catch (const std::exception& error) {
                failures[i] = error.what();
                still.push_back(i);
            }
        }
        left.swap(still);
        if (left.empty() || Clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the gap between tries
    }
    std::string failed;
    for (const size_t i : left) {
        failed += (failed.empty() ? "" : "; ") + every[i]->chip->where() + ": " + failures[i];
    }
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    for (Chip* chip : every) {
        for (auto& port : chip->ports) port = Port{};
    }
    if (!failed.empty()) throw std::runtime_error(failed);
}

void BusOwner::post(int expander, int port, uint8_t mask, uint8_t bits, Load load) {
    const Change change{expander, port, mask, bits};
    post_all(&change, 1, load);
}

void BusOwner::post_all(const Change* changes, size_t count, Load load) {
    bool guarded = false;
    {
        Lock lock(mutex);
        const auto valid = [&](const Change& change) {
            return change.expander >= 0 && static_cast<size_t>(change.expander) < chips.size();
        };
        if (load == Load::display) {
            // A digit's latch edge must reach the chip: the display's changes are never merged.
            progress.wait_for(lock, options.write_wait, [&] {
                for (size_t i = 0; i < count; ++i) {
                    if (!valid(changes[i])) continue;
                    const Port& state = chips[changes[i].expander]->ports[changes[i].port];
                    if (state.acknowledged_version < state.version) {
                        return released || stopping || !fault.empty();
                    }
                }
                return true;
            });
        }
        if (released || !fault.empty()) return;
        for (size_t i = 0; i < count; ++i) {
            if (valid(changes[i])) guarded = state_change(lock, changes[i], load) || guarded;
        }
    }
    work_waiting.notify_all();
    if (guarded) guard_waiting.notify_all();
}

bool BusOwner::state_change(Lock&, const Change& change, Load load) {
    Port& state = chips[change.expander]->ports[change.port];
    const auto wanted =
        static_cast<uint8_t>((state.wanted & ~change.mask) | (change.bits & change.mask));
    if (wanted == state.wanted) return false;
    // A coil whose on is still on the wire (or retried) goes off too: its bits that were wanted
    // or acknowledged high and are wanted low now.
    const auto going_off =
        static_cast<uint8_t>((state.wanted | state.acknowledged) & ~wanted & change.mask);
    state.wanted = wanted;
    ++state.version;
    const auto now = Clock::now();
    if (state.rank < 0) state.asked = now;
    int urgency = rank(load);
    bool guarded = false;
    if (load == Load::coil) {
        if (state.coil_asked == Clock::time_point()) state.coil_asked = now;
        if (going_off != 0) {
            urgency = COIL_OFF;
            guarded = state.off_asked == Clock::time_point();
            if (guarded) state.off_asked = now;
        }
    }
    state.rank = state.rank < 0 ? urgency : std::min(state.rank, urgency);
    return guarded;
}

bool BusOwner::write(int expander, int port, uint8_t mask, uint8_t bits, Load load) {
    post(expander, port, mask, bits, load);
    return wait(expander, port);
}

bool BusOwner::wait(int expander, int port) {
    Lock lock(mutex);
    if (expander < 0 || static_cast<size_t>(expander) >= chips.size()) return false;
    const Port& state = chips[expander]->ports[port];
    const uint64_t wanted = state.version;
    return progress.wait_for(lock, options.write_wait,
                             [&] {
                                 return state.acknowledged_version >= wanted || released ||
                                        !fault.empty() || stopping;
                             }) &&
           fault.empty() && !released;
}

BusStatistics BusOwner::statistics() {
    std::lock_guard<utility::PriorityMutex> lock(mutex);
    roll_second(Clock::now());
    BusStatistics result = totals;
    result.fault = fault;
    return result;
}

void BusOwner::run() {
    utility::name_this_thread(utility::threads::BUS_OWNER);
    const std::string refused = utility::make_realtime(options.priority);
    if (!refused.empty()) {
        TILTOR_LOG(log, warning) << who + ": the I2C bus's owner: " + refused +
                                        "; it runs with ordinary scheduling";
    }
    Lock lock(mutex);
    while (!stopping) {
        ++totals.turns;
        const auto now = Clock::now();
        if (run_job(lock) || write_due(lock, now) || check_due(lock, now)) continue;
        // At least every 5 ms, idle or not: the heartbeat counts the turns (a stall is 15 ms).
        work_waiting.wait_until(lock, std::min(next_wake(), now + std::chrono::milliseconds(5)));
    }
    for (Job* job : jobs) {  // nobody waits at a destruction, but should one: tell it
        job->error = std::make_exception_ptr(std::runtime_error(who + ": the bus owner stopped"));
        job->done = true;
    }
    jobs.clear();
    progress.notify_all();
}

// Apart from the owner: a transfer may hang (up to the adapter's timeout) while a coil is on.
void BusOwner::guard_coils() {
    utility::name_this_thread(utility::threads::BUS_GUARD);
    utility::make_realtime(options.priority);  // a refusal is said by the owner
    Lock lock(mutex);
    while (!stopping) {
        check_coils(lock, Clock::now());
        // A bus switched off lets go of the lock to say so: a stop asked then has been told
        // already, and after a fault nothing more is due to wake the guard.
        if (stopping) break;
        guard_waiting.wait_until(lock, coil_deadline(Clock::now()));
    }
}

// The most urgent port due (a job of the same urgency or more goes first).
bool BusOwner::write_due(Lock& lock, Clock::time_point now) {
    // Lamps changed within the window yield to the display: a light show's changes of one
    // port gather into one transfer, and the display keeps its pace on a full bus.
    const auto urgency = [&](const Port& port) {
        return port.rank == LAMP && now - port.asked < options.lamp_window ? YOUNG_LAMP : port.rank;
    };
    Chip* best = nullptr;
    int best_port = 0;
    for (auto& chip : chips) {
        for (int p = 0; p < 2; ++p) {
            const Port& port = chip->ports[p];
            if (port.rank < 0 || port.next_try > now) continue;
            if (!best || urgency(port) < urgency(best->ports[best_port])) {
                best = chip.get();
                best_port = p;
            }
        }
    }
    if (!best) return false;
    Port& port = best->ports[best_port];
    // Changed back before its turn: nothing to write, unless a write failed since the chip last
    // acknowledged one (a failed transfer may still have reached the latch: a coil's on that
    // failed is written off all the same).
    if (port.wanted == port.acknowledged && port.failures == 0) {
        acknowledged(port, port.wanted, port.version, now);
        return true;
    }
    // The chip's other port, when it waits too, goes in the same transfer.
    const Port& other = best->ports[1 - best_port];
    const bool both =
        other.rank >= 0 && other.next_try <= now && other.wanted != other.acknowledged;
    const uint8_t values[2] = {best->ports[0].wanted, best->ports[1].wanted};
    const uint64_t versions[2] = {best->ports[0].version, best->ports[1].version};
    Mcp23017& chip = *best->chip;
    const auto started = Clock::now();
    lock.unlock();
    std::string error;
    try {
        if (both) {
            chip.write_latches(values[0], values[1]);
        } else {
            chip.write_latch(best_port, values[best_port]);
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    say_outage(chip, error);
    lock.lock();
    transfer_done(started);
    const auto done = Clock::now();
    if (!error.empty()) {
        ++totals.failures;
        ++totals.retries;  // every failed write is made again
    }
    bool off_failed = false;
    for (int p = 0; p < 2; ++p) {
        if (!both && p != best_port) continue;
        Port& state = best->ports[p];
        if (error.empty()) {
            acknowledged(state, values[p], versions[p], done);
            continue;
        }
        if (state.failures == 0) state.failing_since = started;
        back_off(state, done);
        off_failed = off_failed || off_failed_too_long(state, done);
    }
    if (off_failed) switch_off(lock, not_off(chip));
    return true;
}

// Said with the lock let go: the scanner states its coils under it, and a journal may keep a
// writer waiting.
void BusOwner::say_outage(const Mcp23017& chip, const std::string& error) {
    if (error.empty()) {
        outage.answered();
    } else {
        outage.failed(chip.where() + ": " + error);
    }
}

void BusOwner::acknowledged(Port& port, uint8_t value, uint64_t version, Clock::time_point now) {
    port.failures = 0;
    port.failing_since = Clock::time_point();
    port.acknowledged = value;
    port.acknowledged_version = version;
    if (port.coil_asked != Clock::time_point()) {
        totals.longest_coil_wait =
            std::max(totals.longest_coil_wait,
                     std::chrono::duration_cast<std::chrono::microseconds>(now - port.coil_asked));
    }
    if (port.version == version) {
        port.rank = -1;
        port.coil_asked = port.off_asked = Clock::time_point();
    }
    progress.notify_all();
}

// Coil noise makes a NAK now and then: try again soon, then back off up to the longest gap.
void BusOwner::back_off(Port& port, Clock::time_point now) {
    ++port.failures;
    const auto gap = std::min<std::chrono::microseconds>(
        std::chrono::microseconds(250L << std::min(port.failures, 8)), options.longest_retry_gap);
    port.next_try = now + gap;
}

bool BusOwner::run_job(Lock& lock) {
    if (jobs.empty()) return false;
    Job& job = *jobs.front();
    if (job.rank > JOB_FIRST) {  // an output waiting before it goes first
        for (const auto& chip : chips) {
            for (const auto& port : chip->ports) {
                if (port.rank >= 0 && port.rank < job.rank && port.next_try <= Clock::now()) {
                    return false;
                }
            }
        }
    }
    jobs.pop_front();
    const auto started = Clock::now();
    lock.unlock();
    try {
        job.work();
        outage.answered();
    } catch (const std::exception& error) {
        job.error = std::current_exception();
        outage.failed(error.what());
    }
    lock.lock();
    transfer_done(started, 0);  // set-up and reads: not counted
    job.done = true;
    progress.notify_all();
    return true;
}

// One register of the check a step, when no output waits: in the bus's idle time.
bool BusOwner::check_due(Lock& lock, Clock::time_point now) {
    if (released || chips.empty() || now < round_start) return false;
    for (const auto& chip : chips) {
        for (const auto& port : chip->ports) {
            if (port.rank >= 0 && port.next_try <= now) return false;
        }
    }
    constexpr size_t REGISTERS = sizeof Mcp23017::CHECKED;
    const size_t chip_index = check_step / REGISTERS;
    const uint8_t reg = Mcp23017::CHECKED[check_step % REGISTERS];
    Chip& entry = *chips[chip_index];
    Mcp23017& chip = *entry.chip;
    const uint8_t latches[2] = {entry.ports[0].acknowledged, entry.ports[1].acknowledged};
    const uint8_t expected = chip.expected(reg, latches);
    const auto started = Clock::now();
    lock.unlock();
    std::string error;
    uint8_t found = 0;
    try {
        found = chip.read_register(reg);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (!error.empty() || found == expected) say_outage(chip, error);
    lock.lock();
    transfer_done(started);
    if (++check_step >= chips.size() * REGISTERS) {
        check_step = 0;
        round_start += options.check_period;
        if (round_start < now) round_start = now;  // a busy bus: the next round from now
    }
    const bool latch = reg == Mcp23017::OLATA || reg == Mcp23017::OLATB;
    Port& port = entry.ports[latch ? reg - Mcp23017::OLATA : 0];
    if (!error.empty()) {
        ++totals.failures;
    } else if (found != expected && latch) {
        // A latch changed under us (noise on the bus): written again, ahead of everything, and
        // guarded as a coil going off where it holds a bit high that is wanted low.
        port.acknowledged = found;
        port.rank = COIL_OFF;
        if ((found & ~port.wanted) != 0 && port.off_asked == Clock::time_point()) {
            port.off_asked = Clock::now();
            guard_waiting.notify_all();
        }
    } else if (found != expected) {
        restore(lock, chip_index,
                "register " + hex(reg) + " read " + hex(found) + ", not " + hex(expected));
    }
    return true;
}

void BusOwner::restore(Lock& lock, size_t chip_index, const std::string& found) {
    Chip& entry = *chips[chip_index];
    Mcp23017& chip = *entry.chip;
    const auto now = Clock::now();
    auto& resets = entry.resets_found;
    resets.push_back(now);
    while (now - resets.front() > options.reset_window) resets.pop_front();
    if (resets.size() > static_cast<size_t>(options.resets_allowed)) {
        // Not a brown-out now and then: its power, its RESET line or the bus is at fault (a
        // data line stuck low reads every register 0 and acknowledges every write).
        switch_off(lock, chip.where() + " was found reset " + std::to_string(resets.size()) +
                             " times within " +
                             std::to_string(options.reset_window.count() / 1000) + " s (" + found +
                             "): check its power, its RESET line and the bus's wiring");
        return;
    }
    const uint8_t latches[2] = {entry.ports[0].wanted, entry.ports[1].wanted};
    const uint64_t versions[2] = {entry.ports[0].version, entry.ports[1].version};
    const auto started = Clock::now();
    lock.unlock();
    std::string error;
    try {
        chip.restore(latches);
        const std::string differs = chip.mismatch(latches);  // an acknowledgement is no proof
        if (!differs.empty()) error = "it reads back " + differs;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    TILTOR_LOG(log, error) << who + ": " + chip.where() + " lost its set-up (" + found +
                                  ", as after a reset or a brown-out): " +
                                  (error.empty() ? "set up again and its latches rewritten"
                                                 : "setting it up again failed (" + error +
                                                       "); tried again at the next check");
    lock.lock();
    transfer_done(started);
    ++totals.resets_found;  // after the line: whoever sees the count finds the line said
    if (!error.empty()) return;
    for (int port = 0; port < 2; ++port) {
        Port& state = entry.ports[port];
        state.acknowledged = latches[port];
        state.acknowledged_version = versions[port];
    }
    progress.notify_all();
}

// A transfer under way since the off was asked for the limit holds it up: the owner is stuck
// in it (the off's own write, or any other the off waits behind).
void BusOwner::check_coils(Lock& lock, Clock::time_point now) {
    const auto transfer = bus.transfer_since();
    if (!fault.empty() || transfer == Clock::time_point()) return;
    for (auto& chip : chips) {
        for (auto& port : chip->ports) {
            if (port.off_asked == Clock::time_point() ||
                now - std::max(transfer, port.off_asked) < options.coil_off_limit) {
                continue;
            }
            switch_off(lock, not_off(*chip->chip));
            return;
        }
    }
}

bool BusOwner::off_failed_too_long(const Port& port, Clock::time_point now) const {
    return port.off_asked != Clock::time_point() &&
           now - std::max(port.failing_since, port.off_asked) >= options.coil_off_limit;
}

std::string BusOwner::not_off(const Mcp23017& chip) const {
    return chip.where() + " did not take a coil's switching off within " +
           std::to_string(options.coil_off_limit.count()) + " ms";
}

void BusOwner::switch_off(Lock& lock, const std::string& why) {
    if (!fault.empty()) return;
    fault = why + ": every output of the bus switched off";
    for (auto& every : chips) {
        for (auto& state : every->ports) {
            state.wanted = 0;
            ++state.version;
            state.rank = COIL_OFF;
        }
    }
    const std::string said = fault;
    progress.notify_all();
    work_waiting.notify_all();  // the owner, to write the latches low
    lock.unlock();
    // Said with the lock let go, as every line of the owner's: the scanner posts under it.
    TILTOR_LOG(log, critical) << who + ": " + said;
    try {
        if (on_fault) on_fault(said);
    } catch (const std::exception& error) {  // nothing may end the owner's or the guard's thread
        TILTOR_LOG(log, error) << who + ": " + error.what();
    }
    lock.lock();
}

// While no transfer is under way, a hang that begins later is judged the limit after its start.
BusOwner::Clock::time_point BusOwner::coil_deadline(Clock::time_point now) const {
    Clock::time_point deadline = NEVER;
    if (!fault.empty()) return deadline;
    const auto transfer = bus.transfer_since();
    const auto from = transfer == Clock::time_point() ? now : transfer;
    for (const auto& chip : chips) {
        for (const auto& port : chip->ports) {
            if (port.off_asked != Clock::time_point()) {
                deadline =
                    std::min(deadline, std::max(from, port.off_asked) + options.coil_off_limit);
            }
        }
    }
    return deadline;
}

BusOwner::Clock::time_point BusOwner::next_wake() const {
    Clock::time_point wake = released || chips.empty() ? NEVER : round_start;
    for (const auto& chip : chips) {
        for (const auto& port : chip->ports) {
            if (port.rank >= 0) wake = std::min(wake, port.next_try);
        }
    }
    return wake;
}

void BusOwner::transfer_done(Clock::time_point started, uint64_t transfers) {
    const auto now = Clock::now();
    totals.transfers += transfers;
    second_transfers += transfers;
    second_busy += now - started;
    roll_second(now);
}

void BusOwner::roll_second(Clock::time_point now) {
    const std::chrono::duration<double> span = now - second_start;
    if (span < std::chrono::seconds(1)) return;
    const std::chrono::duration<double> busy = second_busy;
    totals.busy_share = std::min(1.0, busy / span);
    totals.transfers_per_second = static_cast<double>(second_transfers) / span.count();
    second_start = now;
    second_busy = Clock::duration(0);
    second_transfers = 0;
}

}  // namespace tiltor_driver::gpio::i2c

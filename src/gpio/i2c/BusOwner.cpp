#include "gpio/i2c/BusOwner.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "utility/Journal.h"
#include "utility/RealTime.h"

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

BusOwner::BusOwner(I2cBus& bus, std::string who, Options options, FaultHandler on_fault)
    : bus(bus),
      who(std::move(who)),
      options(options),
      on_fault(std::move(on_fault)),
      outage(this->who, "the I2C bus", "transfers"),
      round_start(Clock::now()),
      second_start(Clock::now()) {
    totals.name = bus.name();
    thread = std::thread([this] { run(); });
}

BusOwner::~BusOwner() {
    {
        std::lock_guard<utility::PriorityMutex> lock(mutex);
        stopping = true;
    }
    work_waiting.notify_all();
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
    chips.push_back(std::make_unique<Chip>(Chip{std::move(chip), {}}));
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
    Job job{JOB_FIRST,
            [this] {
                std::vector<Chip*> every;
                {
                    std::lock_guard<utility::PriorityMutex> lock(mutex);
                    released = true;
                    for (auto& chip : chips) every.push_back(chip.get());
                }
                std::string failures;
                for (Chip* chip : every) {
                    try {
                        chip->chip->make_safe();
                    } catch (const std::exception& error) {
                        failures += (failures.empty() ? "" : "; ") + chip->chip->where() + ": " +
                                    error.what();
                    }
                }
                std::lock_guard<utility::PriorityMutex> lock(mutex);
                for (Chip* chip : every) {
                    for (auto& port : chip->ports) port = Port{};
                }
                if (!failures.empty()) throw std::runtime_error(failures);
            },
            false, nullptr};
    submit(job);
}

void BusOwner::post(int expander, int port, uint8_t mask, uint8_t bits, Load load) {
    const Change change{expander, port, mask, bits};
    post_all(&change, 1, load);
}

void BusOwner::post_all(const Change* changes, size_t count, Load load) {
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
            if (valid(changes[i])) state_change(lock, changes[i], load);
        }
    }
    work_waiting.notify_all();
}

void BusOwner::state_change(Lock&, const Change& change, Load load) {
    Port& state = chips[change.expander]->ports[change.port];
    const auto wanted =
        static_cast<uint8_t>((state.wanted & ~change.mask) | (change.bits & change.mask));
    if (wanted == state.wanted) return;
    state.wanted = wanted;
    ++state.version;
    const auto now = Clock::now();
    if (state.rank < 0) state.asked = now;
    int urgency = rank(load);
    if (load == Load::coil) {
        if (state.coil_asked == Clock::time_point()) state.coil_asked = now;
        if ((change.mask & ~change.bits & state.acknowledged) != 0) {  // a coil going off
            urgency = COIL_OFF;
            if (state.off_asked == Clock::time_point()) state.off_asked = now;
        }
    }
    state.rank = state.rank < 0 ? urgency : std::min(state.rank, urgency);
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
    utility::name_this_thread("tiltor-i2c");
    const std::string refused = utility::make_realtime(options.priority);
    if (!refused.empty()) {
        std::cerr << utility::journal::line(LOG_WARNING, who + ": the I2C bus's owner: " + refused +
                                                             "; it runs with ordinary scheduling")
                  << std::endl;
    }
    Lock lock(mutex);
    while (!stopping) {
        ++totals.turns;
        const auto now = Clock::now();
        check_coils(lock, now);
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
    if (port.wanted == port.acknowledged) {  // changed back before its turn: nothing to write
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
    lock.lock();
    transfer_done(started);
    const auto done = Clock::now();
    if (!error.empty()) {
        ++totals.failures;
        ++totals.retries;  // every failed write is made again
        outage.failed(chip.where() + ": " + error);
    } else {
        outage.answered();
    }
    for (int p = 0; p < 2; ++p) {
        if (!both && p != best_port) continue;
        if (error.empty()) {
            acknowledged(best->ports[p], values[p], versions[p], done);
        } else {
            back_off(best->ports[p], done);
        }
    }
    return true;
}

void BusOwner::acknowledged(Port& port, uint8_t value, uint64_t version, Clock::time_point now) {
    port.failures = 0;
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
        outage.failed(chip.where() + ": " + error);
    } else if (found == expected) {
        outage.answered();
    } else if (latch) {
        // A latch changed under us (noise on the bus): written again, ahead of everything.
        port.acknowledged = found;
        port.rank = COIL_OFF;
    } else {
        restore(lock, chip_index,
                "register " + hex(reg) + " read " + hex(found) + ", not " + hex(expected));
    }
    return true;
}

void BusOwner::restore(Lock& lock, size_t chip_index, const std::string& found) {
    Chip& entry = *chips[chip_index];
    const uint8_t latches[2] = {entry.ports[0].wanted, entry.ports[1].wanted};
    const uint64_t versions[2] = {entry.ports[0].version, entry.ports[1].version};
    Mcp23017& chip = *entry.chip;
    const auto started = Clock::now();
    lock.unlock();
    std::string error;
    try {
        chip.restore(latches);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    lock.lock();
    transfer_done(started);
    std::cerr << utility::journal::line(
                     LOG_ERR, who + ": " + chip.where() + " lost its set-up (" + found +
                                  ", as after a reset or a brown-out): " +
                                  (error.empty() ? "set up again and its latches rewritten"
                                                 : "setting it up again failed (" + error +
                                                       "); tried again at the next check"))
              << std::endl;
    ++totals.resets_found;  // after the line: whoever sees the count finds the line said
    if (!error.empty()) return;
    for (int port = 0; port < 2; ++port) {
        Port& state = entry.ports[port];
        state.acknowledged = latches[port];
        state.acknowledged_version = versions[port];
    }
    progress.notify_all();
}

void BusOwner::check_coils(Lock& lock, Clock::time_point now) {
    if (!fault.empty()) return;
    for (auto& chip : chips) {
        for (auto& port : chip->ports) {
            if (port.off_asked == Clock::time_point() ||
                now - port.off_asked < options.coil_off_limit) {
                continue;
            }
            fault = chip->chip->where() + " did not take a coil's switching off within " +
                    std::to_string(options.coil_off_limit.count()) +
                    " ms: every output of the bus switched off";
            for (auto& every : chips) {
                for (auto& state : every->ports) {
                    state.wanted = 0;
                    ++state.version;
                    state.rank = COIL_OFF;
                }
            }
            std::cerr << utility::journal::line(LOG_CRIT, who + ": " + fault) << std::endl;
            const std::string why = fault;
            progress.notify_all();
            lock.unlock();
            try {
                if (on_fault) on_fault(why);
            } catch (const std::exception& error) {  // nothing may end the owner's thread
                std::cerr << utility::journal::line(LOG_ERR, who + ": " + error.what())
                          << std::endl;
            }
            lock.lock();
            return;
        }
    }
}

BusOwner::Clock::time_point BusOwner::next_wake() const {
    Clock::time_point wake = released || chips.empty() ? NEVER : round_start;
    for (const auto& chip : chips) {
        for (const auto& port : chip->ports) {
            if (port.rank >= 0) wake = std::min(wake, port.next_try);
            if (port.off_asked != Clock::time_point() && fault.empty()) {
                wake = std::min(wake, port.off_asked + options.coil_off_limit);
            }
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

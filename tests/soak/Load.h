#pragma once
// The soak's load: each function runs on a thread of its own until `stop` is set, counting
// what it did into `Counters`. Failures are what a sound server would never do.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "soak/EventOrder.h"

namespace tiltor_soak {

struct Switch {
    std::string name;
    int address;
    int priority;
};

/// The example machine's switches, and the longest bounce time among them.
std::vector<Switch> example_switches();
int longest_bounce_milliseconds();

struct Counters {
    std::atomic<long> closures{0};          // presses by the verified rounds
    std::atomic<long> chatter{0};           // presses of the chattering switch
    std::atomic<long> commands{0};          // answered commands
    std::atomic<long> refused_commands{0};  // invalid ones, answered 4xx as they should be
    // Answered 503: the server held every output low after a bus fault (a failure too).
    std::atomic<long> refused_after_bus_fault{0};
    std::atomic<long> stream_connections{0};
    std::atomic<long> resets{0};
    std::atomic<long> hostile_requests{0};
    std::atomic<long> failures{0};
    std::mutex failure_mutex;
    std::vector<std::string> failure_texts;  // the first few, for the report
    void fail(const std::string& what);
};

/// Rounds of presses whose events can be checked: a few switches closed in bursts (a burst back
/// to back, the next once the server reports the burst's switches closed), held past their
/// bounce time, then opened. The rounds made are appended to `rounds`.
void verified_rounds(const std::string& simulation_socket, const std::string& output_socket,
                     const std::vector<Switch>& switches, std::vector<Round>& rounds,
                     Counters& counters, const std::atomic<bool>& stop);

/// Presses one switch as fast as the simulation socket allows: many events, count unchecked.
void chatter(const std::string& simulation_socket, int address, Counters& counters,
             const std::atomic<bool>& stop);

/// Every kind of command, valid and invalid, with varied methods; a reply other than the
/// expected status (200, or 4xx for the invalid ones) is a failure.
void commands(const std::string& output_socket, int offset, Counters& counters,
              const std::atomic<bool>& stop);

/// Stream clients that connect, may send bytes (subscriptions or junk), read a while, and close
/// or reset the connection.
void churning_clients(int port, unsigned seed, Counters& counters, const std::atomic<bool>& stop);

/// Requests no server should choke on: a 1 MB path, thousands of headers, junk, and requests
/// that never finish (which the server must close on its own).
void hostile_requests(const std::string& output_socket, Counters& counters,
                      const std::atomic<bool>& stop);

}  // namespace tiltor_soak

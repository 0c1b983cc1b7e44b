#pragma once
// What the soak checks of the events each reading client received.

#include <string>
#include <vector>

namespace tiltor_soak {

struct Received {
    std::string name;
    int priority;
};

/// The faults found, none when every client received as many events of the chattering switch as
/// the first and, leaving those out, the rounds' closures, round after round, each round's in
/// priority-then-arrival order (an event may only overtake one closed before it by a higher
/// priority: what waits in a client's queue leaves it highest priority first, so how events of
/// one round interleave may differ from client to client).
std::vector<std::string> check_events(const std::vector<std::vector<Received>>& clients,
                                      const std::vector<std::vector<std::string>>& rounds,
                                      const std::string& chattering_switch);

}  // namespace tiltor_soak

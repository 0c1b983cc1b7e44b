#pragma once
// What the soak checks of the events each reading client received.

#include <string>
#include <vector>

namespace tiltor_soak {

struct Received {
    std::string name;
    int priority;
};

/// One checked round: bursts of switches, each burst closed back to back (so its closures may
/// land in one scan pass, which reports them in scan order), the next burst only once the
/// scanner has accepted every closure of the one before.
using Round = std::vector<std::vector<std::string>>;

/// The faults found, none when every client received as many events of the chattering switch as
/// the first and, leaving those out, the rounds' closures, round after round. Within a round the
/// order is what the server promises: an event may overtake one of an earlier burst only by a
/// higher priority (what waits in a client's queue leaves it highest priority first, so how
/// events interleave may differ from client to client); within a burst any order is sound.
std::vector<std::string> check_events(const std::vector<std::vector<Received>>& clients,
                                      const std::vector<Round>& rounds,
                                      const std::string& chattering_switch);

}  // namespace tiltor_soak

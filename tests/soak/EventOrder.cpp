/*
 * Compares the events each client received with the switch closures that were made, and returns
 * one sentence per fault. check_events takes the chattering switch out of a client's list,
 * check_rounds cuts the rest into slices as long as each round, and check_round judges one slice.
 * An empty string means no fault on the way back up. A client's rounds yield at most one fault,
 * since a lost event shifts each slice after it.
 */
#include "soak/EventOrder.h"

#include <algorithm>
#include <map>

namespace tiltor_soak {
namespace {

size_t event_count(const Round& round) {
    size_t count = 0;
    for (const auto& burst : round) count += burst.size();
    return count;
}

// The round's events as received against the bursts they were closed in.
std::string check_round(const std::vector<Received>& events, const Round& round) {
    std::map<std::string, size_t> burst_of;
    std::vector<std::string> expected;
    for (size_t b = 0; b < round.size(); ++b) {
        for (const auto& name : round[b]) {
            // Holds one burst per name: a switch closed twice in a round would keep only the later
            // index, so a round must name each switch once.
            burst_of[name] = b;
            expected.push_back(name);
        }
    }
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    // Sorted lists compare names and how often each occurs, whatever the order. This must come
    // before the loops below, where burst_of[] would quietly give an unknown name burst 0.
    if (names != expected) return "the events are not the switches closed";
    for (size_t i = 0; i < events.size(); ++i) {
        for (size_t j = i + 1; j < events.size(); ++j) {
            // For bursts {A}, {B} and events B, A: A's burst 0 is below B's 1, so B needs the
            // higher priority. With 1 against 1 it is a fault, with 2 against 1 it is not.
            if (burst_of[events[j].name] < burst_of[events[i].name] &&
                events[i].priority <= events[j].priority) {
                return events[i].name + " overtook " + events[j].name +
                       " of an earlier burst without a higher priority";
            }
        }
    }
    return "";
}

// One client's events, the chattering switch's left out, round by round.
std::string check_rounds(const std::vector<Received>& checked, const std::vector<Round>& rounds) {
    size_t at = 0;
    for (size_t r = 0; r < rounds.size(); ++r) {
        const std::string where =
            "round " + std::to_string(r) + " of " + std::to_string(rounds.size()) + ": ";
        const size_t count = event_count(rounds[r]);
        if (at + count > checked.size()) return where + "events missing";
        const std::vector<Received> events(checked.begin() + static_cast<long>(at),
                                           checked.begin() + static_cast<long>(at + count));
        const std::string fault = check_round(events, rounds[r]);
        if (!fault.empty()) return where + fault;
        at += count;
    }
    if (at != checked.size())
        return std::to_string(checked.size() - at) + " events beyond the rounds";
    return "";
}

}  // namespace

std::vector<std::string> check_events(const std::vector<std::vector<Received>>& clients,
                                      const std::vector<Round>& rounds,
                                      const std::string& chattering_switch) {
    std::vector<std::string> faults;
    std::vector<size_t> chatter_counts;
    for (size_t i = 0; i < clients.size(); ++i) {
        std::vector<Received> checked;
        for (const auto& event : clients[i])
            if (event.name != chattering_switch) checked.push_back(event);
        chatter_counts.push_back(clients[i].size() - checked.size());
        const std::string fault = check_rounds(checked, rounds);
        if (!fault.empty()) faults.push_back("reading client " + std::to_string(i) + ": " + fault);
        // Client 0 is the reference and is compared with itself first, so its entry exists before
        // another client needs it.
        if (chatter_counts[i] != chatter_counts[0]) {
            faults.push_back("reading client " + std::to_string(i) + " received " +
                             std::to_string(chatter_counts[i]) + " " + chattering_switch +
                             " events, client 0 " + std::to_string(chatter_counts[0]));
        }
    }
    return faults;
}

}  // namespace tiltor_soak

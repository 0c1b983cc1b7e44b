#include "soak/EventOrder.h"

#include <algorithm>

namespace tiltor_soak {
namespace {

// The round's events as received against the order they were closed in.
std::string check_round(const std::vector<Received>& events,
                        const std::vector<std::string>& round) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    std::vector<std::string> expected = round;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    if (names != expected) return "the events are not the switches closed";
    auto closed_at = [&](const std::string& name) {
        return std::find(round.begin(), round.end(), name) - round.begin();
    };
    for (size_t i = 0; i < events.size(); ++i) {
        for (size_t j = i + 1; j < events.size(); ++j) {
            if (closed_at(events[j].name) < closed_at(events[i].name) &&
                events[i].priority <= events[j].priority) {
                return events[i].name + " overtook " + events[j].name +
                       " without a higher priority";
            }
        }
    }
    return "";
}

// One client's events, the chattering switch's left out, round by round.
std::string check_rounds(const std::vector<Received>& checked,
                         const std::vector<std::vector<std::string>>& rounds) {
    size_t at = 0;
    for (size_t r = 0; r < rounds.size(); ++r) {
        const std::string where =
            "round " + std::to_string(r) + " of " + std::to_string(rounds.size()) + ": ";
        if (at + rounds[r].size() > checked.size()) return where + "events missing";
        const std::vector<Received> events(
            checked.begin() + static_cast<long>(at),
            checked.begin() + static_cast<long>(at + rounds[r].size()));
        const std::string fault = check_round(events, rounds[r]);
        if (!fault.empty()) return where + fault;
        at += rounds[r].size();
    }
    if (at != checked.size())
        return std::to_string(checked.size() - at) + " events beyond the rounds";
    return "";
}

}  // namespace

std::vector<std::string> check_events(const std::vector<std::vector<Received>>& clients,
                                      const std::vector<std::vector<std::string>>& rounds,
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
        if (chatter_counts[i] != chatter_counts[0]) {
            faults.push_back("reading client " + std::to_string(i) + " received " +
                             std::to_string(chatter_counts[i]) + " " + chattering_switch +
                             " events, client 0 " + std::to_string(chatter_counts[0]));
        }
    }
    return faults;
}

}  // namespace tiltor_soak

#pragma once
// The machine's items in the documents' own order, and the numbers MPF's LISY gives them: the
// one place the LISY front end, the panel, the bring-up check and the MPF machine config take
// them from. Switches are their matrix addresses; lamps count in the lamp document's order;
// coils are the solenoids in the solenoid document's order from 0 and its flipper relays from
// 64 (so that adding a solenoid moves no relay: a config written before would fire the wrong
// coil); displays are their number minus one; sounds are their ids.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tiltor_driver::machine {

struct Catalogue {
    struct Switch {
        std::string name;
        uint8_t address;
    };

    /// In the order the documents give them.
    std::vector<std::string> lamps;
    std::vector<std::string> solenoids;
    std::vector<std::string> flippers;
    std::vector<Switch> switches;
    /// By id.
    std::map<uint32_t, std::string> sounds;
    /// Digits by display number.
    std::map<uint8_t, unsigned> displays;

    static constexpr size_t FIRST_RELAY = 64;
    /// The coil number of the first flipper relay: 64, or after every solenoid of a machine
    /// with more.
    size_t first_relay() const { return std::max(FIRST_RELAY, solenoids.size()); }
    int flipper_number(size_t index) const { return static_cast<int>(first_relay() + index); }
    /// One more than the highest coil number (numbers between the solenoids and the relays
    /// are no coil).
    size_t coil_count() const {
        return flippers.empty() ? solenoids.size() : first_relay() + flippers.size();
    }
    static int display_number(int address) { return address - 1; }
    static int display_address(int number) { return number + 1; }
    /// The switch at that matrix address; empty: none.
    std::string switch_at(uint8_t address) const;
    /// For --check: "lisy: coils 0 Outhole Kicker, …, 64 Left Flipper" and the lamps' line.
    std::vector<std::string> listing() const;
};

}  // namespace tiltor_driver::machine

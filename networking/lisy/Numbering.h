#pragma once
// How MPF's LISY numbers this machine's items: the one place the LISY front end and the MPF
// machine config (tiltor_server --mpf-config) take the numbers from. Switches are their matrix
// addresses; lamps count in the lamp document's order; coils are the solenoids in the solenoid
// document's order from 0 and its flipper relays from 64 (so that adding a solenoid moves no
// relay: a config written before would fire the wrong coil); displays are their address minus
// one; sounds are their ids.

#include <algorithm>
#include <string>
#include <vector>

namespace tiltor_driver::networking::lisy {

struct Numbering {
    /// The item names in the order the documents give them.
    std::vector<std::string> lamps;
    std::vector<std::string> solenoids;
    std::vector<std::string> flippers;

    /// Read from the lamp and the solenoid document. Throws the JSON library's errors for a
    /// document that is not one (the drivers check them first where the machine is built).
    static Numbering from_documents(const std::string& lamp_config,
                                    const std::string& solenoid_config);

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
    /// For --check: "lisy: coils 0 Outhole Kicker, …, 64 Left Flipper" and the lamps' line.
    std::vector<std::string> listing() const;
    static int display_address(int number) { return number + 1; }
};

}  // namespace tiltor_driver::networking::lisy

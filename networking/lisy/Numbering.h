#pragma once
// How MPF's LISY numbers this machine's items: the one place the LISY front end and the MPF
// machine config (tiltor_server --mpf-config) take the numbers from. Switches are their matrix
// addresses; lamps count in the lamp document's order; coils are the solenoids in the solenoid
// document's order, then its flipper relays; displays are their address minus one; sounds are
// their ids.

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

    /// The coil number of a flipper relay: after every solenoid.
    int flipper_number(size_t index) const { return static_cast<int>(solenoids.size() + index); }
    static int display_number(int address) { return address - 1; }
    static int display_address(int number) { return number + 1; }
};

}  // namespace tiltor_driver::networking::lisy

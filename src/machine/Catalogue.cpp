/*
 * Looks a switch's name up by its address and writes the coils and lamps as two lines of numbered
 * names.
 */
#include "tiltor/machine/Catalogue.h"

namespace tiltor_driver::machine {
namespace {

// Coils 0 "a" and 1 "b" give "lisy: coils 0 a, 1 b"; with no items the line ends after the kind.
std::string listed(const std::string& kind, const std::vector<std::pair<int, std::string>>& items) {
    std::string line = "lisy: " + kind;
    for (size_t i = 0; i < items.size(); ++i) {
        line += (i == 0 ? " " : ", ") + std::to_string(items[i].first) + " " + items[i].second;
    }
    return line;
}

}  // namespace

std::string Catalogue::switch_at(uint8_t address) const {
    for (const auto& each : switches)
        if (each.address == address) return each.name;
    // An address without a switch gives an empty name.
    return "";
}

std::vector<std::string> Catalogue::listing() const {
    std::vector<std::pair<int, std::string>> coils, lights;
    for (size_t i = 0; i < solenoids.size(); ++i) coils.emplace_back(i, solenoids[i]);
    // Flipper relays share the coils line with the solenoids, but are numbered by flipper_number,
    // not by their place in the vector.
    for (size_t i = 0; i < flippers.size(); ++i) coils.emplace_back(flipper_number(i), flippers[i]);
    for (size_t i = 0; i < lamps.size(); ++i) lights.emplace_back(i, lamps[i]);
    return {listed("coils", coils), listed("lamps", lights)};
}

}  // namespace tiltor_driver::machine

/*
 * Reads item names from the two configuration documents and prints the numbers that follow from
 * their order. Nothing is sorted or filtered, so moving an entry in a document renumbers it.
 */
#include "networking/lisy/Numbering.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tiltor_driver::networking::lisy {
namespace {

std::vector<std::string> names(const std::string& path, const char* list) {
    std::ifstream file(path);
    // A file that cannot be opened reads as empty, which the parser rejects with an exception.
    const auto document = nlohmann::json::parse(file);
    std::vector<std::string> found;
    for (const auto& entry : document.at(list)) found.push_back(entry.at("name"));
    return found;
}

std::string listed(const std::string& kind, const std::vector<std::pair<int, std::string>>& items) {
    std::string line = "lisy: " + kind;
    for (size_t i = 0; i < items.size(); ++i) {
        line += (i == 0 ? " " : ", ") + std::to_string(items[i].first) + " " + items[i].second;
    }
    return line;
}

}  // namespace

std::vector<std::string> Numbering::listing() const {
    std::vector<std::pair<int, std::string>> coils, lights;
    for (size_t i = 0; i < solenoids.size(); ++i) coils.emplace_back(i, solenoids[i]);
    // With 10 solenoids the first relay is coil 64; with 70 it is coil 70, so relay numbers never
    // overlap solenoid numbers.
    for (size_t i = 0; i < flippers.size(); ++i) coils.emplace_back(flipper_number(i), flippers[i]);
    for (size_t i = 0; i < lamps.size(); ++i) lights.emplace_back(i, lamps[i]);
    return {listed("coils", coils), listed("lamps", lights)};
}

Numbering Numbering::from_documents(const std::string& lamp_config,
                                    const std::string& solenoid_config) {
    return {names(lamp_config, "lamps"), names(solenoid_config, "solenoids"),
            names(solenoid_config, "flippers")};
}

}  // namespace tiltor_driver::networking::lisy

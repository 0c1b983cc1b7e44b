#include "networking/lisy/Numbering.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tiltor_driver::networking::lisy {
namespace {

std::vector<std::string> names(const std::string& path, const char* list) {
    std::ifstream file(path);
    const auto document = nlohmann::json::parse(file);
    std::vector<std::string> found;
    for (const auto& entry : document.at(list)) found.push_back(entry.at("name"));
    return found;
}

}  // namespace

Numbering Numbering::from_documents(const std::string& lamp_config,
                                    const std::string& solenoid_config) {
    return {names(lamp_config, "lamps"), names(solenoid_config, "solenoids"),
            names(solenoid_config, "flippers")};
}

}  // namespace tiltor_driver::networking::lisy

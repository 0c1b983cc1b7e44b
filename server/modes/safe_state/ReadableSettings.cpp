/*
 * Searches the raw text with one regular expression instead of parsing it, so pairs that damage
 * elsewhere leaves whole are still found.
 */
#include "modes/safe_state/ReadableSettings.h"

#include <regex>

namespace tiltor_driver::server::safe_state {

std::vector<std::pair<std::string, std::string>> readable_settings(const std::string& text) {
    static const std::regex pair(
        R"re("([a-z0-9-]+)"\s*:\s*(?:"([^"\\]*)"|(-?[0-9]+|true|false)\b))re");
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair);
         it != std::sregex_iterator(); ++it) {
        const auto& match = *it;
        // An empty string still matches group 2, so matched, not emptiness, tells strings from
        // bare values.
        found.emplace_back(match[1], match[2].matched ? match[2].str() : match[3].str());
    }
    return found;
}

}  // namespace tiltor_driver::server::safe_state

/*
 * Gathers the client's bytes until a JSON object is complete, acts on it and cuts it off; answers
 * wait in order until take_answers collects them.
 */
#include "transports/stream/ClientRequests.h"

#include <nlohmann/json.hpp>

#include "transports/stream/JsonFraming.h"

namespace tiltor_driver::server::stream {

void ClientRequests::feed(const char* data, size_t size) {
    pending.append(data, size);
    for (size_t end; (end = json_object_end(pending)) != std::string::npos;) {
        const size_t start = pending.find('{');
        // Parses without exceptions: broken text gives a discarded value, which is no object, so
        // both tests pass it over.
        const auto request =
            nlohmann::json::parse(pending.substr(start, end - start), nullptr, false);
        pending.erase(0, end);
        if (request.is_object() && request.contains("releases") &&
            request.at("releases").is_boolean()) {
            releases = request.at("releases").get<bool>();
        }
        if (request.is_object() && request.contains("ping")) {
            answers.push_back(nlohmann::json{{"pong", request.at("ping")}}.dump());
        }
    }
    // Tested after the complete objects are taken out, so many short requests in one feed are all
    // served.
    if (pending.size() > LONGEST_TEXT) pending.clear();
}

std::vector<std::string> ClientRequests::take_answers() {
    std::vector<std::string> taken;
    taken.swap(answers);
    return taken;
}

}  // namespace tiltor_driver::server::stream

#include "tiltor/input/Event.h"

#include <nlohmann/json.hpp>

#include "tiltor/utility/LoggerFactory.h"

namespace tiltor_driver::input {

Event::Event(uint8_t address, int priority, std::string name)
    : name(std::move(name)), address(address), priority(priority), last_activation() {
    CLOG(INFO, utility::DRIVER_LOGGER)
        << "Created event: " << this->name << ", address: " << static_cast<unsigned>(address);
}

std::string Event::getJsonString() const {
    nlohmann::json object;
    object["name"] = name;
    object["address"] = address;
    object["priority"] = priority;
    if (released) object["released"] = true;
    // A name built in code may hold invalid UTF-8; replace it rather than throw on the way out.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool operator==(const Event& left, const Event& right) { return left.name == right.name; }

bool operator<(const Event& left, const Event& right) { return left.priority < right.priority; }

}  // namespace tiltor_driver::input

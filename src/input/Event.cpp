/*
 * Holds the data of one switch event, writes it as JSON and compares events, equality going by
 * name and order by priority.
 */
#include "tiltor/input/Event.h"

#include <nlohmann/json.hpp>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::input {

Event::Event(uint8_t address, int priority, std::string name)
    : name(std::move(name)), address(address), priority(priority), last_activation() {}

Event::Event(uint8_t address, int priority, std::string name, utility::Log& log)
    : Event(address, priority, std::move(name)) {
    TILTOR_LOG(log, info) << "Created event: " << this->name
                          << ", address: " << static_cast<unsigned>(address);
}

std::string Event::getJsonString() const {
    nlohmann::json object;
    object["name"] = name;
    object["address"] = address;
    object["priority"] = priority;
    // The key is present for a release only; a closure has no "released" key at all, rather than
    // one set to false.
    if (released) object["released"] = true;
    // A name built in code may hold invalid UTF-8; replace it rather than throw on the way out.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool operator==(const Event& left, const Event& right) { return left.name == right.name; }

// Two events of equal priority with different names are neither less than one another nor equal,
// so a std::set of events would keep just one of them.
bool operator<(const Event& left, const Event& right) { return left.priority < right.priority; }

}  // namespace tiltor_driver::input

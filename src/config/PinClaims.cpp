#include "config/PinClaims.h"

namespace tiltor_driver::config {

void PinClaims::claim(int pin, const std::string& key, const Place& place) {
    const std::string owner =
        (place.item.empty() ? key : place.item + " " + key) + " (" + place.file + ")";
    const auto [entry, fresh] = owners.emplace(pin, owner);
    if (!fresh) {
        place.fail(
            key, "gives pin " + std::to_string(pin) + ", which " + entry->second + " uses already");
    }
}

}  // namespace tiltor_driver::config

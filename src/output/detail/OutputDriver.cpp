#include "tiltor/output/OutputDriver.h"

#include <chrono>
#include <thread>

#include "output/detail/OutputDriverParts.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {
namespace {

// Copies the pointers in key order, so items come out sorted by name and displays by number. The
// list is the caller's own, but the items in it are shared with the driver.
template <typename Key, typename T>
std::vector<std::shared_ptr<T>> values(const std::map<Key, std::shared_ptr<T>>& items) {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(items.size());
    for (const auto& entry : items) result.push_back(entry.second);
    return result;
}

// An unknown key gives boost::none instead of an exception or a new map entry, so callers have to
// test the result before using it.
template <typename Key, typename T>
boost::optional<std::shared_ptr<T>> find(const std::map<Key, std::shared_ptr<T>>& items,
                                         const Key& key) {
    auto found = items.find(key);
    if (found == items.end()) return boost::none;
    return found->second;
}

}  // namespace

OutputDriver::OutputDriver(std::unique_ptr<Parts> parts) : parts(std::move(parts)) {
    TILTOR_LOG(*this->parts->log, info) << "Created OutputDriver";
}

// Defined here because deleting the display controller through its unique_ptr needs the complete
// type, which this file includes.
OutputDriver::~OutputDriver() = default;

void OutputDriver::activate_displays() const { parts->display_controller->activate_displays(); }

void OutputDriver::deactivate_displays() const { parts->display_controller->deactivate_displays(); }

bool OutputDriver::are_displays_active() const {
    return parts->display_controller->are_displays_active();
}

uint64_t OutputDriver::get_display_digits() const {
    return parts->display_controller->digits_written();
}

uint64_t OutputDriver::get_refresh_passes() const { return parts->display_controller->passes(); }

uint64_t OutputDriver::get_pulse_timer_turns() const { return parts->pulse_timer->turns(); }

void OutputDriver::activate_all_lamps() const {
    for (const auto& lamp : parts->lamps) lamp.second->activate();
}

void OutputDriver::deactivate_all_lamps() const {
    for (const auto& lamp : parts->lamps) lamp.second->deactivate();
}

void OutputDriver::rotate_all_lamps() const {
    for (const auto& lamp : parts->lamps) {
        lamp.second->activate();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lamp.second->deactivate();
    }
}

void OutputDriver::activate_all_flipper_relays() const {
    for (const auto& flipper : parts->flippers) flipper.second->activate();
}

void OutputDriver::deactivate_all_flipper_relays() const {
    for (const auto& flipper : parts->flippers) flipper.second->deactivate();
}

void OutputDriver::switch_to_safe_state() const {
    for (const auto& solenoid : parts->solenoids) solenoid.second->release();
    deactivate_all_flipper_relays();
    deactivate_all_lamps();
    for (const auto& sound : parts->sounds) sound.second->stop();
    parts->display_controller->switch_off();
}

std::vector<std::shared_ptr<items::Lamp>> OutputDriver::get_lamps() const {
    return values(parts->lamps);
}

std::vector<std::shared_ptr<items::Solenoid>> OutputDriver::get_solenoids() const {
    return values(parts->solenoids);
}

std::vector<std::shared_ptr<items::Sound>> OutputDriver::get_sounds() const {
    return values(parts->sounds);
}

std::vector<std::shared_ptr<items::Flipper>> OutputDriver::get_flippers() const {
    return values(parts->flippers);
}

std::vector<std::shared_ptr<items::Display>> OutputDriver::get_displays() const {
    return values(parts->displays);
}

boost::optional<std::shared_ptr<items::Lamp>> OutputDriver::get_lamp(
    const std::string& name) const {
    return find(parts->lamps, name);
}

boost::optional<std::shared_ptr<items::Solenoid>> OutputDriver::get_solenoid(
    const std::string& name) const {
    return find(parts->solenoids, name);
}

boost::optional<std::shared_ptr<items::Sound>> OutputDriver::get_sound(
    const std::string& name) const {
    return find(parts->sounds, name);
}

boost::optional<std::shared_ptr<items::Flipper>> OutputDriver::get_flipper(
    const std::string& name) const {
    return find(parts->flippers, name);
}

boost::optional<std::shared_ptr<items::Display>> OutputDriver::get_display(uint8_t number) const {
    return find(parts->displays, number);
}

}  // namespace tiltor_driver::output

#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tiltor/output/items/Display.h"
#include "tiltor/output/items/Flipper.h"
#include "tiltor/output/items/Lamp.h"
#include "tiltor/output/items/Solenoid.h"
#include "tiltor/output/items/Sound.h"

namespace tiltor_driver::output {

/// The one object through which the outputs are reached: items by name, displays by number,
/// and bulk operations. Its maps never change, so every operation may be called from any thread.
class OutputDriver {
public:
    template <typename T>
    using ItemMap = std::map<std::string, std::shared_ptr<T>>;
    using DisplayMap = std::map<uint8_t, std::shared_ptr<items::Display>>;

    /// The display refresh, the coils' pulse timer and the items, as the output factory
    /// (get_OutputDriver) builds them: only the library can make one.
    struct Parts;
    explicit OutputDriver(std::unique_ptr<Parts> parts);
    /// Stops the display refresh (leaving "run" as it is); releases flipper relays.
    ~OutputDriver();

    void activate_displays() const;
    void deactivate_displays() const;
    /// Whether the displays are on (activated and not since deactivated).
    bool are_displays_active() const;
    /// Digits the display refresh has latched since it started: its rate is the refresh's pace.
    uint64_t get_display_digits() const;
    /// The rounds of the display refresh and of the coils' pulse timer: each goes on while its
    /// thread lives (at least ten a second), for a watchdog over them.
    uint64_t get_refresh_passes() const;
    uint64_t get_pulse_timer_turns() const;
    void activate_all_lamps() const;
    void deactivate_all_lamps() const;
    /// Lamp test: each lamp in name order on for 10 ms, then off. Blocks; all lamps end off.
    void rotate_all_lamps() const;
    void activate_all_flipper_relays() const;
    void deactivate_all_flipper_relays() const;
    /// Every output to its safe state: lamps and flipper relays off, running pulses ended and
    /// waiting ones dropped, sound lines released, display board off (every line low, refresh
    /// stopped for good). Blocks briefly. For shutdown: there is no way back.
    void switch_to_safe_state() const;

    /// In name order (displays: ascending number); fresh copies the caller may keep.
    std::vector<std::shared_ptr<items::Lamp>> get_lamps() const;
    std::vector<std::shared_ptr<items::Solenoid>> get_solenoids() const;
    std::vector<std::shared_ptr<items::Sound>> get_sounds() const;
    std::vector<std::shared_ptr<items::Flipper>> get_flippers() const;
    std::vector<std::shared_ptr<items::Display>> get_displays() const;

    /// Exact, case-sensitive lookups; none when nothing is filed under the key.
    boost::optional<std::shared_ptr<items::Lamp>> get_lamp(const std::string& name) const;
    boost::optional<std::shared_ptr<items::Solenoid>> get_solenoid(const std::string& name) const;
    boost::optional<std::shared_ptr<items::Sound>> get_sound(const std::string& name) const;
    boost::optional<std::shared_ptr<items::Flipper>> get_flipper(const std::string& name) const;
    boost::optional<std::shared_ptr<items::Display>> get_display(uint8_t number) const;

private:
    const std::unique_ptr<Parts> parts;
};

}  // namespace tiltor_driver::output

/*
 * Builds the whole output side from a checked configuration: controllers, items and displays on
 * one shared board. Each group's port extenders are initialised before its items are created, and
 * the DisplayController comes near the end because its constructor starts the refresh thread. The
 * finished maps are moved into OutputDriver::Parts. The code leans on checks made while reading
 * the configuration, such as unique names and a fire pin wherever there are sounds.
 */
#include "output/OutputDriverFactory.h"

#include "output/DisplayBoardPinController.h"
#include "output/DisplayController.h"
#include "output/DriverBoardPinController.h"
#include "output/SoundBoardPinController.h"
#include "output/detail/OutputDriverParts.h"
#include "output/items/detail/Display.h"
#include "output/items/detail/Solenoid.h"
#include "output/items/detail/Sound.h"
#include "output/items/detail/SwitchedOutput.h"

namespace tiltor_driver::output::OutputDriverFactory {
namespace {

using DriverBoard = std::shared_ptr<DriverBoardPinController>;
using SoundBoard = std::shared_ptr<SoundBoardPinController>;
using Displays = std::vector<std::shared_ptr<items::OutputDisplay>>;

void initialize_port_extenders(const std::vector<PortExpander>& expanders,
                               const PinController& pin_controller) {
    for (const auto& expander : expanders) {
        pin_controller.initialize_port_expander(expander.i2c_address, expander.pin_base);
    }
}

// Names are unique (checked), so every item lands in its map.
template <typename Interface, typename Settings, typename Create>
OutputDriver::ItemMap<Interface> create_items(const std::vector<Settings>& all, Create create) {
    OutputDriver::ItemMap<Interface> map;
    for (const auto& settings : all) map.emplace(settings.name, create(settings));
    return map;
}

template <typename Interface, typename Item>
OutputDriver::ItemMap<Interface> create_switched_items(const std::vector<SwitchedSettings>& all,
                                                       const DriverBoard& board,
                                                       const std::shared_ptr<utility::Log>& log) {
    // Interface is what the map exposes, Item the class built; lamps and flippers share the same
    // settings and constructor arguments and differ only in these two types.
    return create_items<Interface>(all, [&](const SwitchedSettings& settings) {
        return std::make_shared<Item>(board, settings.pin.address, settings.pin.pin_base,
                                      settings.name, log);
    });
}

std::shared_ptr<items::OutputDisplay> create_display(const DisplaySettings& settings,
                                                     const std::shared_ptr<utility::Log>& log) {
    return std::make_shared<items::detail::Display>(settings.address, settings.id, settings.digits,
                                                    log);
}

}  // namespace

std::shared_ptr<OutputDriver> build_OutputDriver(const OutputConfiguration& configuration,
                                                 std::shared_ptr<gpio::Board> board,
                                                 OutputPriorities priorities,
                                                 std::shared_ptr<utility::Log> log) {
    // A successful read only collects the warnings, so this is where they are logged.
    say_warnings(configuration, *log);
    // No lock of all outputs: the board serialises the writes of each expander port, so a coil
    // on a Pi line never waits for a display digit on the I2C bus.
    DriverBoard driver_board = std::make_shared<DriverBoardPinController>(board, *log);

    initialize_port_extenders(configuration.solenoid_expanders, *driver_board);
    // One timer for all solenoids; the driver's Parts get the same one.
    const auto timer = std::make_shared<safety::PulseTimer>(priorities.pulse_timer);
    auto solenoids = create_items<items::Solenoid>(
        configuration.solenoids, [&](const SolenoidSettings& settings) {
            return std::make_shared<items::detail::Solenoid>(
                driver_board, settings.pin.address, settings.pin.pin_base, settings.name,
                settings.pulse, settings.recycle, timer, log);
        });
    auto flippers = create_switched_items<items::Flipper, items::detail::Flipper>(
        configuration.flippers, driver_board, log);
    // A chip that the solenoid document declares too is initialised a second time here, at the
    // same pin base: check_expanders refuses any other.
    initialize_port_extenders(configuration.lamp_expanders, *driver_board);
    auto lamps = create_switched_items<items::Lamp, items::detail::Lamp>(configuration.lamps,
                                                                         driver_board, log);

    // A machine without a sound board has no fire pin, and no sound to need one.
    SoundBoard sound_board;
    if (configuration.fire_pin)
        sound_board =
            std::make_shared<SoundBoardPinController>(board, *configuration.fire_pin, *log);
    // The cast gives both branches a common type, the base class. The driver board stands in when
    // there is no fire pin, so the sound document's expanders are set up even then.
    initialize_port_extenders(
        configuration.sound_expanders,
        sound_board ? static_cast<const PinController&>(*sound_board) : *driver_board);
    // `sound_board` is null only when no fire pin is configured; then the sound list is empty too
    // and the lambda does not run.
    auto sounds =
        create_items<items::Sound>(configuration.sounds, [&](const SoundSettings& settings) {
            return std::make_shared<items::detail::Sound>(
                sound_board, settings.pin.address, settings.pin.pin_base, settings.name,
                configuration.sound_length, settings.id, log);
        });

    // Its lines can sit on an expander declared by another document, and the constructor makes
    // them outputs at once, so it follows all three expander set-ups.
    auto display_board =
        std::make_unique<DisplayBoardPinController>(board, configuration.display_board, *log);
    Displays displays;
    OutputDriver::DisplayMap display_map;
    for (const auto& settings : configuration.displays) {
        displays.push_back(create_display(settings, log));
        // The map and the list share each display object, so a change made through the map is what
        // the refresh thread shows.
        display_map.emplace(settings.address, displays.back());
    }
    // Needs the complete list, since it takes its own copy and starts cycling through it right
    // away.
    auto display_controller = std::make_unique<DisplayController>(
        displays, std::move(display_board), priorities.display_refresh, *log);
    return std::make_shared<OutputDriver>(std::make_unique<OutputDriver::Parts>(
        std::move(log), std::move(display_controller), timer, std::move(solenoids),
        std::move(lamps), std::move(sounds), std::move(flippers), std::move(display_map)));
}

}  // namespace tiltor_driver::output::OutputDriverFactory

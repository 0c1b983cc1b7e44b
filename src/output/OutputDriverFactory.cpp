#include "output/OutputDriverFactory.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "output/detail/DisplayBoardPinController.h"
#include "output/detail/DisplayController.h"
#include "output/detail/DriverBoardPinController.h"
#include "output/detail/SoundBoardPinController.h"
#include "output/items/detail/EightDigitDisplay.h"
#include "output/items/detail/Flipper.h"
#include "output/items/detail/Lamp.h"
#include "output/items/detail/SevenDigitDisplay.h"
#include "output/items/detail/Solenoid.h"
#include "output/items/detail/Sound.h"
#include "utility/LoggerFactory.h"
#include "utility/ProcessExit.h"

namespace tiltor_driver::output::OutputDriverFactory {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using DriverBoard = std::shared_ptr<DriverBoardPinController>;
using SoundBoard = std::shared_ptr<SoundBoardPinController>;
using Displays = std::vector<std::shared_ptr<items::OutputDisplay>>;

constexpr const char* SOLENOID_DOCUMENT = "solenoid_config.json";
constexpr const char* LAMP_DOCUMENT = "lamp_config.json";
constexpr const char* SOUND_DOCUMENT = "sound_config.json";
constexpr const char* DISPLAY_DOCUMENT = "display_config.json";
constexpr uint8_t FIRST_DISPLAY_ADDRESS = 1;
constexpr uint8_t LAST_DISPLAY_ADDRESS = 5;

[[noreturn]] void corrupted(const std::string& document, const std::string& key,
                            const std::string& description) {
    CLOG(ERROR, utility::OUTPUT_LOGGER)
        << "File " << document << " seems to be corrupted at " << key << ": " << description;
    utility::end_process(1);
}

json read_document(std::istream& stream) {
    json document;
    stream >> document;
    return document;
}

json get_element(const std::string& key, const json& object, const std::string& document) {
    try {
        return object.at(key);
    } catch (const json::exception& error) {
        corrupted(document, key, error.what());
    }
}

template <typename T>
T get_value(const std::string& key, const json& object, const std::string& document) {
    try {
        return object.at(key).get<T>();
    } catch (const json::exception& error) {
        corrupted(document, key, error.what());
    }
}

void initialize_port_extenders(const json& extenders, const PinController& pin_controller,
                               const std::string& document) {
    for (const json& extender : extenders) {
        const auto i2c_address = get_value<uint8_t>("i2c_address", extender, document);
        const auto pin_base = get_value<uint8_t>("pin_base", extender, document);
        pin_controller.initialize_port_expander(i2c_address, pin_base);
    }
}

uint8_t get_pin_base(const json& entry, const json& extenders, const std::string& document) {
    uint8_t pin_base = 0;
    if (!entry.is_object() || !entry.contains("extender")) return pin_base;
    const auto wanted = get_value<std::string>("extender", entry, document);
    for (const json& extender : extenders) {
        if (get_value<std::string>("name", extender, document) == wanted) {
            pin_base = get_value<uint8_t>("pin_base", extender, document);  // the last match wins
        }
    }
    return pin_base;
}

// An item map keeps the first item of a name; a later one of the same name is released again.
template <typename Interface, typename Item>
void insert(OutputDriver::ItemMap<Interface>& map, std::shared_ptr<Item> item) {
    const std::string name = item->get_name();
    map.emplace(name, std::move(item));
}

std::shared_ptr<items::Solenoid> create_solenoid(const json& entry, const json& extenders,
                                                 const DriverBoard& pin_controller,
                                                 milliseconds default_pulse) {
    const uint8_t pin_base = get_pin_base(entry, extenders, SOLENOID_DOCUMENT);
    const auto name = get_value<std::string>("name", entry, SOLENOID_DOCUMENT);
    const auto address = get_value<uint8_t>("address", entry, SOLENOID_DOCUMENT);
    milliseconds pulse = default_pulse;
    if (entry.contains("deactivation_time_milliseconds")) {
        pulse = milliseconds(
            get_value<uint8_t>("deactivation_time_milliseconds", entry, SOLENOID_DOCUMENT));
    }
    return std::make_shared<items::detail::Solenoid>(pin_controller, address, pin_base, name,
                                                     pulse);
}

OutputDriver::ItemMap<items::Solenoid> create_solenoids(const json& document,
                                                        const DriverBoard& pin_controller) {
    const json extenders = get_element("port_extenders", document, SOLENOID_DOCUMENT);
    initialize_port_extenders(extenders, *pin_controller, SOLENOID_DOCUMENT);
    const json entries = get_element("solenoids", document, SOLENOID_DOCUMENT);
    const milliseconds default_pulse(
        get_value<int>("deactivation_time_milliseconds", document, SOLENOID_DOCUMENT));
    OutputDriver::ItemMap<items::Solenoid> solenoids;
    for (const json& entry : entries) {
        insert(solenoids, create_solenoid(entry, extenders, pin_controller, default_pulse));
    }
    return solenoids;
}

// A lamp or a flipper relay: one pin of the driver board, and its name.
template <typename Item>
std::shared_ptr<Item> create_switched_item(const json& entry, const json& extenders,
                                           const DriverBoard& pin_controller,
                                           const std::string& document) {
    const uint8_t pin_base = get_pin_base(entry, extenders, document);
    const auto address = get_value<uint8_t>("address", entry, document);
    const auto name = get_value<std::string>("name", entry, document);
    return std::make_shared<Item>(pin_controller, address, pin_base, name);
}

std::shared_ptr<items::Flipper> create_flipper(const json& entry, const json& extenders,
                                               const DriverBoard& pin_controller) {
    return create_switched_item<items::detail::Flipper>(entry, extenders, pin_controller,
                                                        SOLENOID_DOCUMENT);
}

OutputDriver::ItemMap<items::Flipper> create_flippers(const json& document,
                                                      const DriverBoard& pin_controller) {
    const json extenders = get_element("port_extenders", document, SOLENOID_DOCUMENT);
    const json entries = get_element("flippers", document, SOLENOID_DOCUMENT);
    get_value<int>("deactivation_time_milliseconds", document, SOLENOID_DOCUMENT);
    OutputDriver::ItemMap<items::Flipper> flippers;
    for (const json& entry : entries) {
        insert(flippers, create_flipper(entry, extenders, pin_controller));
    }
    return flippers;
}

std::shared_ptr<items::Lamp> create_lamp(const json& entry, const json& extenders,
                                         const DriverBoard& pin_controller) {
    return create_switched_item<items::detail::Lamp>(entry, extenders, pin_controller,
                                                     LAMP_DOCUMENT);
}

OutputDriver::ItemMap<items::Lamp> create_lamps(const json& document,
                                                const DriverBoard& pin_controller) {
    const json extenders = get_element("port_extenders", document, LAMP_DOCUMENT);
    initialize_port_extenders(extenders, *pin_controller, LAMP_DOCUMENT);
    const json entries = get_element("lamps", document, LAMP_DOCUMENT);
    OutputDriver::ItemMap<items::Lamp> lamps;
    for (const json& entry : entries) insert(lamps, create_lamp(entry, extenders, pin_controller));
    return lamps;
}

uint8_t get_sound_fire_address(const json& document) {
    const json extenders = get_element("port_extenders", document, SOUND_DOCUMENT);
    const json fire_pin = get_element("fire_pin", document, SOUND_DOCUMENT);
    const uint8_t pin_base = get_pin_base(fire_pin, extenders, SOUND_DOCUMENT);
    return static_cast<uint8_t>(pin_base + get_value<uint8_t>("address", fire_pin, SOUND_DOCUMENT));
}

std::shared_ptr<items::Sound> create_sound(const json& entry, const json& extenders,
                                           const SoundBoard& pin_controller,
                                           milliseconds sound_length) {
    const uint8_t pin_base = get_pin_base(entry, extenders, SOUND_DOCUMENT);
    const auto address = get_value<uint8_t>("address", entry, SOUND_DOCUMENT);
    const auto name = get_value<std::string>("name", entry, SOUND_DOCUMENT);
    const auto id = get_value<unsigned int>("id", entry, SOUND_DOCUMENT);
    return std::make_shared<items::detail::Sound>(pin_controller, address, pin_base, name,
                                                  sound_length, id);
}

OutputDriver::ItemMap<items::Sound> create_sounds(const json& document,
                                                  const SoundBoard& pin_controller) {
    const json extenders = get_element("port_extenders", document, SOUND_DOCUMENT);
    initialize_port_extenders(extenders, *pin_controller, SOUND_DOCUMENT);
    const milliseconds sound_length(
        get_value<int>("deactivation_time_milliseconds", document, SOUND_DOCUMENT));
    const json entries = get_element("sounds", document, SOUND_DOCUMENT);
    OutputDriver::ItemMap<items::Sound> sounds;
    for (const json& entry : entries) {
        insert(sounds, create_sound(entry, extenders, pin_controller, sound_length));
    }
    return sounds;
}

// Reads the lines "<group>.<field>" into "<prefix><field>". The group itself is taken with a
// plain lookup: a missing group throws the JSON library's out-of-range error.
void read_pin_group(const json& board, const char* group, const char* prefix,
                    std::initializer_list<const char*> fields, PinController::PinMap& pins) {
    const json& lines = board.at(group);
    for (const char* field : fields) {
        pins[prefix + std::string(field)] = get_value<uint8_t>(field, lines, DISPLAY_DOCUMENT);
    }
}

PinController::PinMap parse_pins_display_board(const json& document) {
    const json board = get_element("display_board", document, DISPLAY_DOCUMENT);
    PinController::PinMap pins;
    pins["run"] = get_value<uint8_t>("run", board, DISPLAY_DOCUMENT);
    read_pin_group(board, "display_select", "display_select_", {"1", "2", "3", "4", "5"}, pins);
    read_pin_group(board, "segment_select", "segment_select_", {"A", "B", "C"}, pins);
    read_pin_group(board, "digit_select", "digit_select_", {"A", "B", "C", "D"}, pins);
    return pins;
}

std::shared_ptr<items::OutputDisplay> create_display(const json& entry) {
    const auto id = get_value<uint8_t>("id", entry, DISPLAY_DOCUMENT);
    const auto address = get_value<uint8_t>("address", entry, DISPLAY_DOCUMENT);
    const auto digits = get_value<uint8_t>("digits", entry, DISPLAY_DOCUMENT);
    if (digits != 7 && digits != 8) throw std::logic_error("Display digits can either be 7 or 8");
    // The refresh thread could not strobe a display without a select line.
    if (address < FIRST_DISPLAY_ADDRESS || address > LAST_DISPLAY_ADDRESS) {
        corrupted(DISPLAY_DOCUMENT, "address",
                  "display " + std::to_string(id) + " has address " + std::to_string(address) +
                      ", but the display board has select lines only for addresses 1 to 5");
    }
    if (digits == 8) return std::make_shared<items::detail::EightDigitDisplay>(address, id);
    return std::make_shared<items::detail::SevenDigitDisplay>(address, id);
}

Displays create_displays(const json& document) {
    Displays displays;
    for (const json& entry : get_element("displays", document, DISPLAY_DOCUMENT)) {
        displays.push_back(create_display(entry));
    }
    return displays;
}

OutputDriver::DisplayMap map_displays(const Displays& displays) {
    OutputDriver::DisplayMap map;
    for (const auto& display : displays) map.emplace(display->get_address(), display);
    return map;
}

}  // namespace

std::shared_ptr<OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                               std::istream& lamp_config,
                                               std::istream& sound_config,
                                               std::istream& display_config) {
    utility::LoggerFactory::CreateOutputLogger(el::Level::Info);
    auto output_mutex = std::make_shared<std::mutex>();
    DriverBoard driver_board = std::make_shared<detail::DriverBoardPinController>(output_mutex);

    const json solenoid_document = read_document(solenoid_config);
    auto solenoids = create_solenoids(solenoid_document, driver_board);
    auto flippers = create_flippers(solenoid_document, driver_board);
    auto lamps = create_lamps(read_document(lamp_config), driver_board);

    const json sound_document = read_document(sound_config);
    SoundBoard sound_board = std::make_shared<detail::SoundBoardPinController>(
        output_mutex, get_sound_fire_address(sound_document));
    auto sounds = create_sounds(sound_document, sound_board);

    const json display_document = read_document(display_config);
    auto display_board = std::make_unique<detail::DisplayBoardPinController>(
        parse_pins_display_board(display_document));
    Displays displays = create_displays(display_document);
    auto display_controller =
        std::make_unique<detail::DisplayController>(displays, std::move(display_board));
    return std::make_shared<OutputDriver>(std::move(display_controller), std::move(solenoids),
                                          std::move(lamps), std::move(sounds), std::move(flippers),
                                          map_displays(displays));
}

}  // namespace tiltor_driver::output::OutputDriverFactory

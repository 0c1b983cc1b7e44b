/*
 * Keeps one table that pairs a board name with the function that builds it, and serves lookup,
 * name listing and error text from it, so the three cannot disagree. A caller hands make_board its
 * settings; the chosen entry turns them into a board, and a name without an entry ends in an
 * exception. The header pin questions are passed on to the gpiod helpers and do not touch the
 * table.
 */
#include "tiltor/gpio/Boards.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "gpio/gpiod/GpiodBoard.h"
#include "gpio/gpiod/HeaderPins.h"
#include "gpio/gpiod/PinRefusals.h"
#include "tiltor/gpio/SimulatedBoard.h"
#ifdef TILTOR_HAS_WIRINGPI
#include "gpio/WiringPiBoard.h"
#endif

namespace tiltor_driver::gpio {
namespace {

using Maker =
    std::function<std::shared_ptr<Board>(const BoardSettings&, std::shared_ptr<utility::Log>)>;

// Built on the first call and shared afterwards; the language makes that first initialisation
// thread-safe. The order of entries is the order in which names are listed.
const std::vector<std::pair<std::string, Maker>>& makers() {
    static const std::vector<std::pair<std::string, Maker>> all{
        {"simulated",
         [](const BoardSettings& settings, std::shared_ptr<utility::Log> log) {
             auto board = std::make_shared<SimulatedBoard>(settings.bus_priority,
                                                           settings.interlock, std::move(log));
             board->set_costs(settings.costs);
             return board;
         }},
        {"gpiod",
         [](const BoardSettings& settings, std::shared_ptr<utility::Log> log) {
             return gpiod::make_gpiod_board(settings.gpio_chip, settings.i2c_bus,
                                            settings.bus_priority, settings.interlock,
                                            settings.fast_path, std::move(log));
         }},
#ifdef TILTOR_HAS_WIRINGPI
        {"wiringpi",
         [](const BoardSettings&, std::shared_ptr<utility::Log>) {
             // Both arguments are ignored: bus priority, interlock pins and log have no effect on
             // this board.
             return std::make_shared<WiringPiBoard>();
         }},
#endif
    };
    return all;
}

}  // namespace

std::vector<std::string> compiled_boards() {
    std::vector<std::string> names;
    for (const auto& entry : makers()) names.push_back(entry.first);
    return names;
}

std::string compiled_board_list() {
    std::string list;
    // The separator goes in front of each name but the first: "simulated", then "simulated,
    // gpiod".
    for (const auto& name : compiled_boards()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::optional<int> header_line(int pin) { return gpiod::line_of_pin(pin); }

std::vector<PinError> pi_refusals(const PinPlan& plan) {
    return gpiod::refused_pins(plan, "the Pi's header", [](int) { return true; });
}

std::shared_ptr<Board> make_board(const BoardSettings& settings,
                                  std::shared_ptr<utility::Log> log) {
    // Tested before the lookup, so an unknown name with costs set gets this message, not the list
    // of boards.
    if (settings.name != "simulated" && !settings.costs.none()) {
        throw std::invalid_argument("board-costs models a Pi on the simulated board; the \"" +
                                    settings.name +
                                    "\" board has the real costs (set "
                                    "board-costs to none)");
    }
    for (const auto& entry : makers()) {
        // Moving the log inside the loop is sound because the function returns at once.
        if (entry.first == settings.name) return entry.second(settings, std::move(log));
    }
    throw std::invalid_argument("\"" + settings.name + "\" is not a board of this build (" +
                                compiled_board_list() + ")");
}

}  // namespace tiltor_driver::gpio

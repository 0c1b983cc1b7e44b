/*
 * Builds the input side from the notifier outwards: the events need the notifier, the scanner
 * needs the events and the pin controller, and the driver takes them all over. One event is made
 * per configured switch and shared between the scanner's list and the driver's map by name.
 */
#include "input/InputDriverFactory.h"

#include <vector>

#include "input/InputPinController.h"
#include "input/detail/EventNotifier.h"
#include "input/detail/InputDriver.h"
#include "input/detail/MatrixScanner.h"
#include "tiltor/utility/Threads.h"

namespace tiltor_driver::input::InputDriverFactory {

std::shared_ptr<InputDriver> build_InputDriver(const InputConfiguration& configuration,
                                               std::shared_ptr<gpio::Board> board,
                                               const ScanOptions& scan,
                                               std::shared_ptr<utility::Log> log) {
    // Said before anything is built, so the warnings are in the log even if a constructor below
    // throws.
    say_warnings(configuration, *log);
    // Real-time: a game's load must not hold back the way from a switch to the clients.
    auto notifier = std::make_shared<detail::EventNotifier>(
        utility::threads::DELIVERY.priority(scan.priority), *log);
    std::vector<std::shared_ptr<DistributingEvent>> events;
    detail::InputDriver::EventMap names;
    for (const auto& settings : configuration.switches) {
        // Constructing an event also numbers its switch with the notifier, so the numbering
        // follows the configuration's order and is complete before the scanner exists.
        events.push_back(std::make_shared<DistributingEvent>(settings.address, settings.priority,
                                                             settings.name, settings.bounce_time,
                                                             notifier, *log));
        // emplace() would silently keep the first of two equal names; the reading has already
        // refused duplicates.
        names.emplace(settings.name, events.back());
    }
    auto pin_controller = std::make_unique<InputPinController>(std::move(board), configuration.pins,
                                                               scan.settle, scan.row_settle);
    // `events` is copied here, not moved, since the driver receives the same list below.
    auto scanner =
        std::make_unique<detail::MatrixScanner>(std::move(pin_controller), events, scan, *log);
    // The parts above were given only a reference to the log; the driver is handed the shared
    // pointer that owns it.
    return std::make_shared<detail::InputDriver>(std::move(notifier), std::move(scanner),
                                                 std::move(names), std::move(events),
                                                 std::move(log));
}

}  // namespace tiltor_driver::input::InputDriverFactory

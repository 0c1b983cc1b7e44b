/*
 * Switches a flipper relay through the driver board and remembers the last state asked for. The
 * logged calls and the quiet one do the same work on flag and pin.
 */
#include "output/items/detail/Flipper.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output::items::detail {

// Bases are initialised before members, so the pin is configured before the controller pointer is
// moved away.
Flipper::Flipper(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
                 uint8_t pin_base, std::string name)
    : detail::Item(std::move(name)),
      detail::DriverBoardItem(pin_controller, address, pin_base),
      pin_controller(std::move(pin_controller)),
      activated(false) {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created Flipper relay " << get_name() << " with address "
                                       << static_cast<unsigned>(get_address());
}

// The members still exist while this body runs, so the controller can still be reached to drop the
// pin.
Flipper::~Flipper() { deactivate(); }

void Flipper::activate() {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Flipper " << get_name() << "activated";
    activated = true;
    pin_controller->activate(*this);
}

void Flipper::deactivate() {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Flipper " << get_name() << "deactivated";
    activated = false;
    pin_controller->deactivate(*this);
}

bool Flipper::is_activated() const { return activated; }

// Same effect as activate or deactivate, but without a log line.
void Flipper::switch_quietly(bool on) {
    activated = on;
    on ? pin_controller->activate(*this) : pin_controller->deactivate(*this);
}

}  // namespace tiltor_driver::output::items::detail

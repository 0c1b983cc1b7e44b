/*
 * Switches one lamp pin through the shared pin controller and remembers the last state asked for.
 * The flag is written before the controller is called, so is_activated() reports the request, not
 * a completed pin change.
 */
#include "output/items/detail/Lamp.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output::items::detail {

// Bases are initialised before members, so DriverBoardItem still receives a filled pointer
// although it is moved further down.
Lamp::Lamp(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
           uint8_t pin_base, std::string name)
    : detail::DriverBoardItem(pin_controller, address, pin_base),
      detail::Item(std::move(name)),
      pin_controller(std::move(pin_controller)),
      activated(false) {
    CLOG(INFO, utility::OUTPUT_LOGGER)
        << "Created lamp " << get_name() << " with address " << static_cast<unsigned>(address);
}

void Lamp::activate() {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Activate lamp " << get_name();
    activated = true;
    pin_controller->activate(*this);
}

void Lamp::deactivate() {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Deactivate lamp " << get_name();
    activated = false;
    pin_controller->deactivate(*this);
}

bool Lamp::is_activated() const { return activated; }

void Lamp::switch_quietly(bool on) {
    activated = on;
    on ? pin_controller->activate(*this) : pin_controller->deactivate(*this);
}

}  // namespace tiltor_driver::output::items::detail

#include "output/items/detail/Solenoid.h"

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

Solenoid::Solenoid(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
                   uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time,
                   std::chrono::milliseconds recycle_time,
                   std::shared_ptr<safety::PulseTimer> timer, std::shared_ptr<utility::Log> log)
    : detail::DriverBoardItem(pin_controller, address, pin_base),
      detail::Item(std::move(name)),
      log(std::move(log)),
      pin_controller(std::move(pin_controller)),
      deactivation_time(deactivation_time),
      pulser(
          std::move(timer), [this](bool energised) { drive(energised); }, deactivation_time,
          recycle_time) {
    TILTOR_LOG(*this->log, info) << "Created solenoid " << get_name() << " with address "
                                 << static_cast<unsigned>(address);
}

void Solenoid::trigger() {
    TILTOR_LOG(*log, info) << "Trigger Solenoid " << get_name() << " for "
                           << deactivation_time.count() << "ms";
    pulser.request_and_wait();
}

void Solenoid::request_pulse() { pulser.request(); }

void Solenoid::release() { pulser.release(); }

// The given length applies instead of deactivation_time, which pulse_length() goes on reporting.
void Solenoid::request_pulse(std::chrono::milliseconds length) { pulser.request(length); }

void Solenoid::set_minimum_rest(std::chrono::milliseconds rest) { pulser.set_minimum_rest(rest); }

bool Solenoid::is_busy() const { return pulser.is_busy(); }

void Solenoid::drive(bool energised) {
    // Stated, not waited for: the scanner and the pulse timer call this, and the bus's owner
    // writes a coil before anything else.
    pin_controller->post(*this, energised, gpio::Load::coil);
}

}  // namespace tiltor_driver::output::items::detail

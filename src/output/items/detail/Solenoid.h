#pragma once

#include <chrono>
#include <memory>

#include "output/DriverBoardPinController.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"
#include "safety/CoilPulser.h"
#include "tiltor/output/items/Solenoid.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

/// Pulses go through the coil's pulser: whole, rested, merged. Destruction ends a running
/// pulse, which leaves the pin low.
class Solenoid : public detail::DriverBoardItem, public detail::Item, public items::Solenoid {
public:
    Solenoid(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
             uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time,
             std::chrono::milliseconds recycle_time, std::shared_ptr<safety::PulseTimer> timer,
             std::shared_ptr<utility::Log> log);

    void trigger() override;
    void request_pulse() override;
    void release() override;
    bool is_busy() const override;
    std::chrono::milliseconds pulse_length() const override { return deactivation_time; }
    void request_pulse(std::chrono::milliseconds length) override;
    void set_minimum_rest(std::chrono::milliseconds rest) override;
    bool is_on_bus() const override { return pin_controller->is_on_bus(*this); }

private:
    void drive(bool energised);

    const std::shared_ptr<utility::Log> log;
    const std::shared_ptr<DriverBoardPinController> pin_controller;
    const std::chrono::milliseconds deactivation_time;
    safety::CoilPulser pulser;  // last member: it stops first, while the rest is intact
};

}  // namespace tiltor_driver::output::items::detail

#pragma once

#include <chrono>
#include <memory>

#include "output/DriverBoardPinController.h"
#include "output/items/Solenoid.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"
#include "output/items/detail/TaskChain.h"

namespace tiltor_driver::output::items::detail {

/// Destruction waits for a running pulse, which leaves the pin low.
class Solenoid : public detail::DriverBoardItem, public detail::Item, public items::Solenoid {
public:
    Solenoid(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
             uint8_t pin_base, std::string name, std::chrono::milliseconds deactivation_time);

    void trigger() override;
    /// One pulse: high, sleep the pulse length (holding no lock), low.
    virtual void triggerTask();

private:
    const std::shared_ptr<DriverBoardPinController> pin_controller;
    const std::chrono::milliseconds deactivation_time;
    TaskChain trigger_task;  // last member: destroyed first, while the rest is intact
};

}  // namespace tiltor_driver::output::items::detail

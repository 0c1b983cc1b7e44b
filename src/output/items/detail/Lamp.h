/*
 * Declares a lamp that joins a board pin, a name and the lamp interface, and shares its pin
 * controller.
 */
#pragma once

#include <atomic>
#include <memory>

#include "output/DriverBoardPinController.h"
#include "output/items/Lamp.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"

namespace tiltor_driver::output::items::detail {

class Lamp : public detail::DriverBoardItem, public detail::Item, public items::Lamp {
public:
    Lamp(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
         uint8_t pin_base, std::string name);

    void activate() override;
    void deactivate() override;
    bool is_activated() const override;
    void switch_quietly(bool on) override;

private:
    const std::shared_ptr<DriverBoardPinController> pin_controller;
    // Atomic, so one thread may ask for the state while another switches; it does not order the
    // pin writes themselves.
    std::atomic<bool> activated;
};

}  // namespace tiltor_driver::output::items::detail

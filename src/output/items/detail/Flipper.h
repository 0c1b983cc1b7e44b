/*
 * Declares a flipper relay that is a named item, a switchable flipper and the owner of one output
 * pin at once.
 */
#pragma once

#include <atomic>
#include <memory>

#include "output/DriverBoardPinController.h"
#include "output/items/Flipper.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"

namespace tiltor_driver::output::items::detail {

class Flipper : public detail::Item, public items::Flipper, public detail::DriverBoardItem {
public:
    Flipper(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
            uint8_t pin_base, std::string name);
    /// Releases the relay.
    ~Flipper() override;

    void activate() override;
    void deactivate() override;
    bool is_activated() const override;
    void switch_quietly(bool on) override;

private:
    const std::shared_ptr<DriverBoardPinController> pin_controller;
    // Atomic, so is_activated can be asked from another thread without a lock; it is set just
    // before the pin is written.
    std::atomic<bool> activated;
};

}  // namespace tiltor_driver::output::items::detail

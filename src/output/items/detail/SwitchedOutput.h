#pragma once

#include <atomic>
#include <memory>

#include "output/DriverBoardPinController.h"
#include "output/items/detail/DriverBoardItem.h"
#include "output/items/detail/Item.h"
#include "tiltor/output/items/Flipper.h"
#include "tiltor/output/items/Lamp.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

/// A lamp or a flipper relay (the interface): one pin, on or off. They differ only in their
/// log lines and in that a flipper relay is released when destroyed.
template <typename Interface>
class SwitchedOutput : public detail::DriverBoardItem, public detail::Item, public Interface {
public:
    SwitchedOutput(std::shared_ptr<DriverBoardPinController> pin_controller, uint8_t address,
                   uint8_t pin_base, std::string name, std::shared_ptr<utility::Log> log);
    ~SwitchedOutput() override;

    void activate() override;
    void deactivate() override;
    bool is_activated() const override;
    void switch_quietly(bool on) override;
    void post(bool on) override;
    bool is_on_bus() const override { return pin_controller->is_on_bus(*this); }

private:
    const std::shared_ptr<utility::Log> log;
    const std::shared_ptr<DriverBoardPinController> pin_controller;
    std::atomic<bool> activated;
};

using Lamp = SwitchedOutput<items::Lamp>;
using Flipper = SwitchedOutput<items::Flipper>;

extern template class SwitchedOutput<items::Lamp>;
extern template class SwitchedOutput<items::Flipper>;

}  // namespace tiltor_driver::output::items::detail

#pragma once

#include <cstdint>
#include <memory>

#include "PinController.h"
#include "output/items/DriverBoardItem.h"

namespace tiltor_driver::output::items::detail {

class DriverBoardItem : public items::DriverBoardItem {
public:
    /// The pin is pin_base + address in 8 bits; it is made an output at once.
    DriverBoardItem(const std::shared_ptr<PinController>& pin_controller, uint8_t address,
                    uint8_t pin_base)
        : address(static_cast<uint8_t>(pin_base + address)) {
        pin_controller->initialize_output_pin(this->address);
    }
    uint8_t get_address() const override { return address; }

private:
    const uint8_t address;
};

}  // namespace tiltor_driver::output::items::detail

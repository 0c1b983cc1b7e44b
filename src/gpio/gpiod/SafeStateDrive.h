#pragma once
// The safe state through the GPIO chip and the I2C bus, best effort: what the gpiod board's
// drive_safe_state does, with the chip and the bus given (tests give models).

#include "gpio/SafeState.h"
#include "gpio/gpiod/GpiodBoard.h"

namespace tiltor_driver::gpio::gpiod {

SafeStateResult drive_safe_state(const OutputRecord& record,
                                 const GpiodBoard::ChipOpener& open_chip,
                                 const GpiodBoard::BusOpener& open_bus);

}  // namespace tiltor_driver::gpio::gpiod

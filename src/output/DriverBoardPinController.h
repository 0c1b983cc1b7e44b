#pragma once

#include "PinController.h"
#include "output/items/DriverBoardItem.h"

namespace tiltor_driver::output {

/// Switches driver-board outputs (active high) under the output mutex. Thread-safe.
class DriverBoardPinController : public PinController {
public:
    virtual void activate(items::DriverBoardItem& item) = 0;
    virtual void deactivate(items::DriverBoardItem& item) = 0;
};

}  // namespace tiltor_driver::output

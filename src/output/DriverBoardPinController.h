#pragma once

#include <memory>

#include "PinController.h"
#include "output/items/DriverBoardItem.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::output {

/// Switches driver-board outputs (active high) under the output mutex. Thread-safe.
class DriverBoardPinController : public PinController {
public:
    DriverBoardPinController(std::shared_ptr<gpio::Board> board,
                             std::shared_ptr<utility::PriorityMutex> output_item_mutex);

    void activate(items::DriverBoardItem& item);
    void deactivate(items::DriverBoardItem& item);

private:
    const std::shared_ptr<utility::PriorityMutex> output_item_mutex;
};

}  // namespace tiltor_driver::output

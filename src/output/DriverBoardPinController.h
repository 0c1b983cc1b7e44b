#pragma once

#include <memory>

#include "PinController.h"
#include "output/items/DriverBoardItem.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

/// Switches driver-board outputs (active high). Thread-safe: the board serialises the writes of
/// one expander port, and takes no lock beyond the pin's own port or request.
class DriverBoardPinController : public PinController {
public:
    DriverBoardPinController(std::shared_ptr<gpio::Board> board, utility::Log& log);

    /// Return once the output carries the level (see gpio::Board::write).
    void activate(items::DriverBoardItem& item, gpio::Load load);
    void deactivate(items::DriverBoardItem& item, gpio::Load load);
    /// States the level and returns at once (see gpio::Board::post_all): a coil's pulse.
    void post(items::DriverBoardItem& item, bool on, gpio::Load load);
    /// Whether the item's writes are I2C transfers (see gpio::Board::is_on_bus).
    bool is_on_bus(const items::DriverBoardItem& item) const;
};

}  // namespace tiltor_driver::output

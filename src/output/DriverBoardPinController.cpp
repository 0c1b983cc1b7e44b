#include "output/DriverBoardPinController.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output {

DriverBoardPinController::DriverBoardPinController(std::shared_ptr<gpio::Board> board)
    : PinController(std::move(board)) {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created DriverBoardPinController.";
}

void DriverBoardPinController::activate(items::DriverBoardItem& item) {
    write_pin(item.get_address(), true);
}

void DriverBoardPinController::deactivate(items::DriverBoardItem& item) {
    write_pin(item.get_address(), false);
}

bool DriverBoardPinController::is_on_bus(const items::DriverBoardItem& item) const {
    return board->is_on_bus(item.get_address());
}

}  // namespace tiltor_driver::output

#include "output/DriverBoardPinController.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output {

DriverBoardPinController::DriverBoardPinController(
    std::shared_ptr<gpio::Board> board, std::shared_ptr<utility::PriorityMutex> output_item_mutex)
    : PinController(std::move(board)), output_item_mutex(std::move(output_item_mutex)) {
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created DriverBoardPinController.";
}

void DriverBoardPinController::activate(items::DriverBoardItem& item) {
    std::lock_guard<utility::PriorityMutex> lock(*output_item_mutex);
    write_pin(item.get_address(), true);
}

void DriverBoardPinController::deactivate(items::DriverBoardItem& item) {
    std::lock_guard<utility::PriorityMutex> lock(*output_item_mutex);
    write_pin(item.get_address(), false);
}

}  // namespace tiltor_driver::output

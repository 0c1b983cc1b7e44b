/*
 * Switches an item's pin high or low while holding a mutex that is handed in, so its writes take
 * turns with those of other holders of the same mutex.
 */
#include "output/detail/DriverBoardPinController.h"

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output::detail {

DriverBoardPinController::DriverBoardPinController(
    std::shared_ptr<utility::PriorityMutex> output_item_mutex)
    : output_item_mutex(std::move(output_item_mutex)) {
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

// Takes no lock itself: activate and deactivate call it with the mutex held, and a direct caller
// is not serialised with them.
void DriverBoardPinController::write_pin(uint8_t pin, bool value) const {
    PinController::write_pin(pin, value);
}

}  // namespace tiltor_driver::output::detail

/*
 * Translates a switch request for an item into one write of 1 or 0 to the board pin that item
 * names, passing the load on unchanged. activate and deactivate wait for the write, post does not;
 * no state is kept here about which outputs are on.
 */
#include "output/DriverBoardPinController.h"

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

DriverBoardPinController::DriverBoardPinController(std::shared_ptr<gpio::Board> board,
                                                   utility::Log& log)
    : PinController(std::move(board)) {
    TILTOR_LOG(log, info) << "Created DriverBoardPinController.";
}

void DriverBoardPinController::activate(items::DriverBoardItem& item, gpio::Load load) {
    board->write(item.get_address(), 1, load);
}

void DriverBoardPinController::deactivate(items::DriverBoardItem& item, gpio::Load load) {
    board->write(item.get_address(), 0, load);
}

void DriverBoardPinController::post(items::DriverBoardItem& item, bool on, gpio::Load load) {
    // A batch of one: post_all takes a pointer and a count.
    const gpio::PinLevel level{item.get_address(), on ? 1 : 0};
    board->post_all(&level, 1, load);
}

bool DriverBoardPinController::is_on_bus(const items::DriverBoardItem& item) const {
    return board->is_on_bus(item.get_address());
}

}  // namespace tiltor_driver::output

/*
 * Declares a driver board controller whose item switching is serialised by a mutex shared with its
 * creator.
 */
#pragma once

#include <memory>
#include <mutex>

#include "output/DriverBoardPinController.h"
#include "utility/PriorityMutex.h"

namespace tiltor_driver::output::detail {

class DriverBoardPinController : public output::DriverBoardPinController {
public:
    explicit DriverBoardPinController(std::shared_ptr<utility::PriorityMutex> output_item_mutex);

    void activate(items::DriverBoardItem& item) override;
    void deactivate(items::DriverBoardItem& item) override;
    void write_pin(uint8_t pin, bool value) const;

private:
    // Dereferenced on each activate and deactivate, so it must not be null.
    const std::shared_ptr<utility::PriorityMutex> output_item_mutex;
};

}  // namespace tiltor_driver::output::detail

#include "output/DisplayBoardPinController.h"

#include <chrono>
#include <string>
#include <thread>

#include "utility/LoggerFactory.h"

namespace tiltor_driver::output {

DisplayBoardPinController::DisplayBoardPinController(
    std::shared_ptr<gpio::Board> board, PinMap pins_display_board,
    std::shared_ptr<utility::PriorityMutex> output_mutex)
    : PinController(std::move(board)),
      pins_display_board(std::move(pins_display_board)),
      output_mutex(std::move(output_mutex)) {
    initialize_pins_output(0, this->pins_display_board.begin(), this->pins_display_board.end());
    CLOG(INFO, utility::OUTPUT_LOGGER) << "Created DisplayBoardPinController";
}

void DisplayBoardPinController::activate_displays() const {
    std::lock_guard<utility::PriorityMutex> lock(*output_mutex);
    write_pin(pins_display_board.at("run"), true);
}

void DisplayBoardPinController::deactivate_displays() const {
    std::lock_guard<utility::PriorityMutex> lock(*output_mutex);
    write_pin(pins_display_board.at("run"), false);
}

void DisplayBoardPinController::switch_off() const {
    std::lock_guard<utility::PriorityMutex> lock(*output_mutex);
    write_pin(pins_display_board.at("run"), false);  // first: the board is dark before the rest
    for (const auto& [name, pin] : pins_display_board) write_pin(pin, false);
}

void DisplayBoardPinController::write_display(const items::OutputDisplay& display) const {
    const std::string text = display.get_content();
    for (uint8_t position = 0; position < text.size(); ++position) {
        write_display_digit(display.get_address(), static_cast<uint8_t>(text[position]), position);
    }
}

void DisplayBoardPinController::write_display_digit(uint8_t display_address, uint8_t content,
                                                    uint8_t position) const {
    {
        std::lock_guard<utility::PriorityMutex> lock(*output_mutex);
        select_display_segment(position);
        select_display_digit(content);
        run_display(display_address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DisplayBoardPinController::select_display_segment(uint8_t segment) const {
    write_bits("segment_select_", "ABC", segment);
}

void DisplayBoardPinController::select_display_digit(uint8_t content) const {
    write_bits("digit_select_", "ABCD", content);
}

void DisplayBoardPinController::run_display(uint8_t address) const {
    const uint8_t pin = pins_display_board.at("display_select_" + std::to_string(address));
    write_pin(pin, false);
    write_pin(pin, true);
}

// Line A carries bit 0, line B bit 1, and so on.
void DisplayBoardPinController::write_bits(const char* prefix, const char* lines,
                                           uint8_t value) const {
    for (int bit = 0; lines[bit] != '\0'; ++bit) {
        write_pin(pins_display_board.at(prefix + std::string(1, lines[bit])), (value >> bit) & 1);
    }
}

}  // namespace tiltor_driver::output

#include "output/DisplayBoardPinController.h"

#include <string>
#include <thread>
#include <vector>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::output {

namespace {

constexpr std::chrono::milliseconds DIGIT_TIME(1);

}  // namespace

DisplayBoardPinController::DisplayBoardPinController(std::shared_ptr<gpio::Board> board,
                                                     PinMap pins_display_board, utility::Log& log)
    : PinController(std::move(board), gpio::Load::display),
      pins_display_board(std::move(pins_display_board)) {
    initialize_pins_output(0, this->pins_display_board.begin(), this->pins_display_board.end());
    TILTOR_LOG(log, info) << "Created DisplayBoardPinController";
}

void DisplayBoardPinController::activate_displays() const {
    write_pin(pins_display_board.at("run"), true);
}

void DisplayBoardPinController::deactivate_displays() const {
    write_pin(pins_display_board.at("run"), false);
}

void DisplayBoardPinController::switch_off() const {
    write_pin(pins_display_board.at("run"), false);  // first: the board is dark before the rest
    // The map still holds "run", so it is written low a second time, which changes nothing.
    for (const auto& [name, pin] : pins_display_board) write_pin(pin, false);
}

size_t DisplayBoardPinController::write_display(const items::OutputDisplay& display,
                                                std::atomic<uint64_t>& latched) const {
    // A copy, so the length and the characters stay the same throughout, although the text takes a
    // millisecond a digit to write.
    const std::string text = display.get_content();
    for (uint8_t position = 0; position < text.size(); ++position) {
        write_display_digit(display.get_address(), static_cast<uint8_t>(text[position]), position);
        latched.fetch_add(1, std::memory_order_relaxed);
    }
    return text.size();
}

void DisplayBoardPinController::write_display_digit(uint8_t display_address, uint8_t content,
                                                    uint8_t position) const {
    const auto now = std::chrono::steady_clock::now();
    // With digit_due at 10.0 ms, a call at 10.4 keeps the deadline and sleeps until 11.0, which
    // makes up the delay. A call at 11.5 is more than one digit late: the deadline restarts at
    // 11.5 and the sleep ends at 12.5, where keeping it would send a burst of digits without a
    // wait.
    if (now > digit_due + DIGIT_TIME) digit_due = now;  // far behind (or the first): start anew
    std::vector<gpio::PinLevel> writes;
    add_bits("segment_select_", "ABC", position, writes);
    // Content is a character code of which four bits reach the lines: '7' is 0x37, so A, B and C
    // go high and D low.
    add_bits("digit_select_", "ABCD", content, writes);
    const uint8_t select = select_pin(display_address);
    writes.push_back({select, 0});
    board->write_all(writes.data(), writes.size(), load);
    // The rising edge latches the digit. Stated, not waited for: the board writes it before
    // the next digit's lines, and the refresh sleeps meanwhile.
    const gpio::PinLevel latch{select, 1};
    board->post_all(&latch, 1, load);
    digit_due += DIGIT_TIME;
    std::this_thread::sleep_until(digit_due);
}

void DisplayBoardPinController::select_display_segment(uint8_t segment) const {
    std::vector<gpio::PinLevel> writes;
    add_bits("segment_select_", "ABC", segment, writes);
    board->write_all(writes.data(), writes.size(), load);
}

void DisplayBoardPinController::select_display_digit(uint8_t content) const {
    std::vector<gpio::PinLevel> writes;
    add_bits("digit_select_", "ABCD", content, writes);
    board->write_all(writes.data(), writes.size(), load);
}

void DisplayBoardPinController::run_display(uint8_t address) const {
    const uint8_t pin = select_pin(address);
    write_pin(pin, false);
    write_pin(pin, true);
}

uint8_t DisplayBoardPinController::select_pin(uint8_t address) const {
    return pins_display_board.at("display_select_" + std::to_string(address));
}

// Line A carries bit 0, line B bit 1, and so on.
void DisplayBoardPinController::add_bits(const char* prefix, const char* lines, uint8_t value,
                                         std::vector<gpio::PinLevel>& writes) const {
    for (int bit = 0; lines[bit] != '\0'; ++bit) {
        writes.push_back(
            {pins_display_board.at(prefix + std::string(1, lines[bit])), (value >> bit) & 1});
    }
}

}  // namespace tiltor_driver::output

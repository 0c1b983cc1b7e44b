#pragma once
// Choosing the board at run time.

#include <memory>
#include <string>
#include <vector>

#include "gpio/Board.h"

namespace tiltor_driver::gpio {

struct BoardSettings {
    /// "simulated", "gpiod" or "wiringpi" (where compiled in).
    std::string name = "simulated";
    /// The gpiod board's GPIO chip (name, path or label); empty: the Pi's pin controller.
    std::string gpio_chip;
    /// The gpiod board's I2C bus: /dev/i2c-<i2c_bus>.
    int i2c_bus = 1;
};

/// The boards this build has, in the order `--version` lists them.
std::vector<std::string> compiled_boards();
/// The same as one text: "simulated, gpiod".
std::string compiled_board_list();

/// A new board of that name. Throws std::invalid_argument naming the boards compiled in for
/// an unknown name. Opens no device: a board takes its lines when claim() is called.
std::shared_ptr<Board> make_board(const BoardSettings& settings);

}  // namespace tiltor_driver::gpio

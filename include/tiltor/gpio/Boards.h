#pragma once
// Choosing the board at run time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tiltor/gpio/Board.h"
#include "tiltor/gpio/BoardCosts.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::gpio {

struct BoardSettings {
    /// "simulated", "gpiod" or "wiringpi" (where compiled in).
    std::string name = "simulated";
    /// The gpiod board's GPIO chip (name, path or label); empty: the Pi's pin controller.
    std::string gpio_chip;
    /// The gpiod board's I2C bus: /dev/i2c-<i2c_bus>.
    int i2c_bus = 1;
    /// What the simulated board charges for each call (a model of the Pi's); other boards have
    /// their real costs and take only "none".
    BoardCosts costs;
    /// SCHED_FIFO priority of each I2C bus's owner thread; 0: ordinary scheduling.
    int bus_priority = 0;
    InterlockPins interlock;
    /// The gpiod board's matrix lines through the SoC's registers where it can (gpiomem).
    bool fast_path = true;
};

/// The boards this build has, in the order `--version` lists them.
std::vector<std::string> compiled_boards();
/// The same as one text: "simulated, gpiod".
std::string compiled_board_list();

/// The Raspberry Pi's GPIO line (its BCM number) of a pin of the documents (wiringPi numbering);
/// none for a pin that is no GPIO of the 40-pin header (an expander's, say).
std::optional<int> header_line(int pin);

/// What the gpiod board would refuse of the plan on a Raspberry Pi, whichever board runs: pins
/// with no GPIO line of the header on no expander, GPIO 2/3 with expanders or as outputs,
/// inputs on an expander's output-only pins. Each as the PinError its claim would throw.
std::vector<PinError> pi_refusals(const PinPlan& plan);

/// A new board of that name. Throws std::invalid_argument naming the boards compiled in for
/// an unknown name, or for costs given to a board other than the simulated one. Opens no
/// device: a board takes its lines when claim() is called. What the board and its bus say goes
/// to `log` (none: standard error, as journal lines).
std::shared_ptr<Board> make_board(const BoardSettings& settings,
                                  std::shared_ptr<utility::Log> log = nullptr);

}  // namespace tiltor_driver::gpio

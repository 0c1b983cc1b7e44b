#include <exception>
#include <iostream>

#include "display_exerciser.h"
#include "tiltor/gpio/Boards.h"

// display_exerciser [board]: the board by name, as tiltor_server's "board" setting; default
// simulated.
int main(int argc, char** argv) {
    try {
        tiltor_driver::gpio::BoardSettings settings;
        if (argc > 1) settings.name = argv[1];
        const auto board = tiltor_driver::gpio::make_board(settings);
        return display_exerciser::Exerciser(*board).run_exerciser();
    } catch (const std::exception& error) {
        std::cerr << "display_exerciser: " << error.what() << std::endl;
        return 1;
    }
}

#include "tiltor/DriverFactory.h"

#include <cstdio>

#include "MachineConfiguration.h"
#include "input/InputDriverFactory.h"
#include "output/OutputDriverFactory.h"
#include "tiltor/config/ConfigError.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver {
namespace {

std::shared_ptr<gpio::Board> or_simulated(std::shared_ptr<gpio::Board> board) {
    return board ? std::move(board) : std::make_shared<gpio::SimulatedBoard>();
}

}  // namespace

std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream,
                                                    const input::ScanOptions& scan,
                                                    std::shared_ptr<gpio::Board> board) {
    board = or_simulated(std::move(board));
    config::PinClaims pins;
    const auto input =
        input::read_input_configuration(input_config_stream, matrix_config_stream, pins);
    gpio::PinPlan plan = pins.plan();
    plan.matrix = input::switch_matrix(input);
    pins.claim_on(*board, plan);
    return input::InputDriverFactory::build_InputDriver(input, std::move(board), scan);
}

std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config,
                                                       std::shared_ptr<gpio::Board> board) {
    board = or_simulated(std::move(board));
    config::PinClaims pins;
    const auto output = output::read_output_configuration(solenoid_config, lamp_config,
                                                          sound_config, display_config, pins);
    gpio::PinPlan plan = pins.plan();
    output::add_expanders(output, plan);
    pins.claim_on(*board, plan);
    return output::OutputDriverFactory::build_OutputDriver(output, std::move(board));
}

namespace {

// A pass is 64 select writes and data reads: over I2C that takes ~43 ms instead of ~0.3 ms, and
// a closure shorter than that is missed.
void refuse_matrix_on_expanders(const input::InputConfiguration& input, const gpio::PinPlan& plan) {
    for (const auto& [name, pin] : input.pins) {
        for (const auto& expander : plan.expanders) {
            if (pin < expander.pin_base || pin >= expander.pin_base + 16) continue;
            char where[96];
            std::snprintf(where, sizeof where, "the expander at I2C address 0x%02x (pins %d-%d)",
                          expander.i2c_address, expander.pin_base, expander.pin_base + 15);
            // "row_address_A" is row.A in the document, "data_address" is data.
            const std::string group = name.substr(0, name.find('_'));
            const bool line = group != "data";
            throw config::ConfigError(
                "input_config.json", line ? group : "", line ? name.substr(name.size() - 1) : group,
                "pin " + std::to_string(pin) + " is on " + where +
                    ": a pass over the matrix would take ~43 ms over I2C instead of ~0.3 ms and "
                    "miss short closures; put the matrix's lines on the Pi's header");
        }
    }
}

}  // namespace

MachineConfiguration read_machine(std::istream& input_config_stream,
                                  std::istream& matrix_config_stream, std::istream& solenoid_config,
                                  std::istream& lamp_config, std::istream& sound_config,
                                  std::istream& display_config) {
    MachineConfiguration machine;
    machine.output = output::read_output_configuration(solenoid_config, lamp_config, sound_config,
                                                       display_config, machine.pins);
    try {
        machine.input = input::read_input_configuration(input_config_stream, matrix_config_stream,
                                                        machine.pins);
        machine.plan = machine.pins.plan();
        output::add_expanders(machine.output, machine.plan);
        machine.plan.matrix = input::switch_matrix(machine.input);
        refuse_matrix_on_expanders(machine.input, machine.plan);
    } catch (const std::exception&) {
        // The output documents' unknown keys before the fault: a lamp whose "extender" is
        // misspelt lands on a Pi pin and collides with a matrix line.
        output::say_warnings(machine.output);
        input::say_warnings(machine.input);  // none when its reading threw: it said its own
        throw;
    }
    return machine;
}

Drivers build_drivers(const MachineConfiguration& machine, const input::ScanOptions& scan,
                      const std::shared_ptr<gpio::Board>& board) {
    machine.pins.claim_on(*board, machine.plan);
    // The output side first: it registers the expanders that matrix lines may sit on.
    Drivers drivers;
    // Below the bus's owner, which runs just below the scanner: the pulse timer, then the
    // display refresh (under a light show an ordinary thread waits for a core between digits).
    drivers.output = output::OutputDriverFactory::build_OutputDriver(
        machine.output, board,
        {utility::priority_below(scan.priority, 2), utility::priority_below(scan.priority, 3)});
    drivers.input = input::InputDriverFactory::build_InputDriver(machine.input, board, scan);
    return drivers;
}

gpio::PinPlan get_PinPlan(std::istream& input_config_stream, std::istream& matrix_config_stream,
                          std::istream& solenoid_config, std::istream& lamp_config,
                          std::istream& sound_config, std::istream& display_config) {
    return read_machine(input_config_stream, matrix_config_stream, solenoid_config, lamp_config,
                        sound_config, display_config)
        .plan;
}

Drivers get_Drivers(std::istream& input_config_stream, std::istream& matrix_config_stream,
                    std::istream& solenoid_config, std::istream& lamp_config,
                    std::istream& sound_config, std::istream& display_config,
                    const input::ScanOptions& scan, std::shared_ptr<gpio::Board> board) {
    board = or_simulated(std::move(board));
    return build_drivers(read_machine(input_config_stream, matrix_config_stream, solenoid_config,
                                      lamp_config, sound_config, display_config),
                         scan, board);
}

}  // namespace tiltor_driver

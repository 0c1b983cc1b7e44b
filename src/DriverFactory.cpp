/*
 * Turns configuration streams into drivers in two stages: read_machine() reads and cross-checks
 * the documents without a board, then build_machine() obtains the board, claims the pins and
 * constructs the drivers. The get_ functions differ in the documents they pass and the part of the
 * result they return. Both sides' readers share one PinClaims, so a pin used twice is found across
 * documents. Matrix lines on expanders are checked first against the documents' plan and then
 * against the board itself.
 */
#include "tiltor/DriverFactory.h"

#include <cstdio>

#include "MachineConfiguration.h"
#include "input/InputDriverFactory.h"
#include "output/OutputDriverFactory.h"
#include "tiltor/config/ConfigError.h"
#include "tiltor/gpio/SimulatedBoard.h"
#include "tiltor/utility/DriverLog.h"
#include "tiltor/utility/Threads.h"

namespace tiltor_driver {
namespace {

// The configuration is ignored here. A null board is replaced by a new simulated one at each call
// of the returned function.
BoardFor given_or_simulated(std::shared_ptr<gpio::Board> board) {
    return [board = std::move(board)](const MachineConfiguration&) {
        return board ? board : std::make_shared<gpio::SimulatedBoard>();
    };
}

// A pass is 64 select writes and data reads: over I2C that takes ~43 ms instead of ~0.3 ms, and
// a closure shorter than that is missed. `expander_of` names the expander a pin is on, if any.
void refuse_matrix_on_expanders(const input::InputConfiguration& input,
                                const std::function<std::optional<std::string>(int)>& expander_of) {
    // Stops at the first offending pin, so one error names one line even when several sit on an
    // expander.
    for (const auto& [name, pin] : input.pins) {
        const auto where = expander_of(pin);
        if (!where) continue;
        // "row_address_A" is row.A in the document, "data_address" is data.
        const std::string group = name.substr(0, name.find('_'));
        // For "row_address_A" on pin 70 the item is "row" and the key "A", so the message starts
        // "input_config.json: row: A pin 70 is on". For "data_address" the item is empty and the
        // key is "data", giving "input_config.json: data pin 70 is on".
        const bool line = group != "data";
        throw config::ConfigError(
            "input_config.json", line ? group : "", line ? name.substr(name.size() - 1) : group,
            "pin " + std::to_string(pin) + " is on " + *where +
                ": a pass over the matrix would take ~43 ms over I2C instead of ~0.3 ms and "
                "miss short closures; put the matrix's lines on the Pi's header");
    }
}

std::optional<std::string> planned_expander(const gpio::PinPlan& plan, int pin) {
    for (const auto& expander : plan.expanders) {
        // An expander owns sixteen consecutive pins: with a base of 64, pins 64 to 79 match and 80
        // does not.
        if (pin < expander.pin_base || pin >= expander.pin_base + 16) continue;
        char where[96];
        std::snprintf(where, sizeof where, "the expander at I2C address 0x%02x (pins %d-%d)",
                      expander.i2c_address, expander.pin_base, expander.pin_base + 15);
        return std::string(where);
    }
    return std::nullopt;
}

// The output side of a board shared by two front doors (get_OutputDriver, then
// get_InputDriver) has given it expanders the input documents cannot name.
std::optional<std::string> board_expander(const gpio::Board& board, int pin) {
    if (!board.is_on_bus(pin)) return std::nullopt;
    return std::string("an expander the board has been given already");
}

Drivers build_drivers(const MachineConfiguration& machine, const input::ScanOptions& scan,
                      const std::shared_ptr<gpio::Board>& board,
                      const std::shared_ptr<utility::Log>& log) {
    // Comes before either driver is constructed, because a pin the board cannot reach throws here.
    machine.pins.claim_on(*board, machine.plan);
    // The output side first: it registers the expanders that matrix lines may sit on.
    Drivers drivers;
    // Real-time (under a light show an ordinary thread waits for a core between digits).
    if (machine.output) {
        // Both thread priorities are derived from the scan's priority, so the scan options matter
        // even when only the output side is built.
        drivers.output = output::OutputDriverFactory::build_OutputDriver(
            *machine.output, board,
            {utility::threads::PULSE_TIMER.priority(scan.priority),
             utility::threads::DISPLAY_REFRESH.priority(scan.priority)},
            log);
    }
    if (machine.input)
        drivers.input =
            input::InputDriverFactory::build_InputDriver(*machine.input, board, scan, log);
    return drivers;
}

// The lines of a front door given no sink go where they always went.
std::shared_ptr<utility::Log> given_or_driver_log(std::shared_ptr<utility::Log> log) {
    // Replaces a null log, because build_machine() dereferences the pointer as soon as it reads
    // the documents.
    return log ? std::move(log) : std::make_shared<utility::DriverLog>();
}

}  // namespace

MachineConfiguration read_machine(const DocumentStreams& documents, utility::Log& log) {
    MachineConfiguration machine;
    if (const auto& output = documents.output) {
        // Read before the input documents and outside the try block: if this throws,
        // `machine.output` is still empty and the handler below would have nothing to report. A
        // clash with a matrix line then surfaces while the input side is read, when the output
        // side's warnings are available.
        machine.output = output::read_output_configuration(
            output->solenoids, output->lamps, output->sounds, output->displays, machine.pins, log);
    }
    try {
        if (const auto& input = documents.input) {
            machine.input =
                input::read_input_configuration(input->pins, input->matrix, machine.pins, log);
        }
        // plan() gives the claimed pins alone, so the expanders and the matrix are added
        // afterwards. The expanders must be in the plan before the matrix check, which looks pins
        // up in `plan.expanders`.
        machine.plan = machine.pins.plan();
        if (machine.output) output::add_expanders(*machine.output, machine.plan);
        if (machine.input) {
            machine.plan.matrix = input::switch_matrix(*machine.input);
            refuse_matrix_on_expanders(
                *machine.input, [&](int pin) { return planned_expander(machine.plan, pin); });
        }
    } catch (const std::exception&) {
        // The output documents' unknown keys before the fault: a lamp whose "extender" is
        // misspelt lands on a Pi pin and collides with a matrix line.
        if (machine.output) output::say_warnings(*machine.output, log);
        // None when its reading threw: it said its own.
        if (machine.input) input::say_warnings(*machine.input, log);
        // Rethrows the original exception, so a ConfigError or a JSON parse error reaches the
        // caller with its own type.
        throw;
    }
    return machine;
}

Drivers build_machine(const DocumentStreams& documents, const input::ScanOptions& scan,
                      const BoardFor& board_for, const std::shared_ptr<utility::Log>& log) {
    const MachineConfiguration machine = read_machine(documents, *log);
    // Asked for only after the documents have passed, so a faulty document never causes a board to
    // be made.
    const std::shared_ptr<gpio::Board> board = board_for(machine);
    if (machine.input) {
        // The plan knows only the expanders of the documents in this call, so the board is asked
        // about those it received earlier. This has to precede build_drivers(), which claims the
        // pins.
        refuse_matrix_on_expanders(*machine.input,
                                   [&](int pin) { return board_expander(*board, pin); });
    }
    return build_drivers(machine, scan, board, log);
}

std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream,
                                                    const input::ScanOptions& scan,
                                                    std::shared_ptr<gpio::Board> board,
                                                    std::shared_ptr<utility::Log> log) {
    // With no output documents `machine.output` stays empty, so only the input side is read,
    // claimed and built.
    return build_machine({InputDocuments{input_config_stream, matrix_config_stream}, std::nullopt},
                         scan, given_or_simulated(std::move(board)),
                         given_or_driver_log(std::move(log)))
        .input;
}

std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config,
                                                       std::shared_ptr<gpio::Board> board,
                                                       std::shared_ptr<utility::Log> log) {
    // The default scan options still count here: the pulse timer's and display refresh's
    // priorities are computed from them.
    return build_machine(
               {std::nullopt,
                OutputDocuments{solenoid_config, lamp_config, sound_config, display_config}},
               {}, given_or_simulated(std::move(board)), given_or_driver_log(std::move(log)))
        .output;
}

// Reading both sides in one call puts all their pins in the same PinClaims. Separate calls to
// get_OutputDriver and get_InputDriver each start with empty claims, so their documents are not
// compared with each other.
Drivers get_Drivers(std::istream& input_config_stream, std::istream& matrix_config_stream,
                    std::istream& solenoid_config, std::istream& lamp_config,
                    std::istream& sound_config, std::istream& display_config,
                    const input::ScanOptions& scan, std::shared_ptr<gpio::Board> board,
                    std::shared_ptr<utility::Log> log) {
    return build_machine(
        {InputDocuments{input_config_stream, matrix_config_stream},
         OutputDocuments{solenoid_config, lamp_config, sound_config, display_config}},
        scan, given_or_simulated(std::move(board)), given_or_driver_log(std::move(log)));
}

// Ends after read_machine(), so no board is made or claimed. Faults in the documents throw as they
// do in get_Drivers, but a pin that a particular board cannot reach goes unnoticed here.
gpio::PinPlan get_PinPlan(std::istream& input_config_stream, std::istream& matrix_config_stream,
                          std::istream& solenoid_config, std::istream& lamp_config,
                          std::istream& sound_config, std::istream& display_config,
                          std::shared_ptr<utility::Log> log) {
    return read_machine(
               {InputDocuments{input_config_stream, matrix_config_stream},
                OutputDocuments{solenoid_config, lamp_config, sound_config, display_config}},
               *given_or_driver_log(std::move(log)))
        .plan;
}

}  // namespace tiltor_driver

#include "DriverFactory.h"

#include "input/InputDriverFactory.h"
#include "output/OutputDriverFactory.h"

namespace tiltor_driver {

std::shared_ptr<input::InputDriver> get_InputDriver(std::istream& input_config_stream,
                                                    std::istream& matrix_config_stream) {
    return input::InputDriverFactory::get_InputDriver(input_config_stream, matrix_config_stream);
}

std::shared_ptr<output::OutputDriver> get_OutputDriver(std::istream& solenoid_config,
                                                       std::istream& lamp_config,
                                                       std::istream& sound_config,
                                                       std::istream& display_config) {
    return output::OutputDriverFactory::get_OutputDriver(solenoid_config, lamp_config, sound_config,
                                                         display_config);
}

Drivers get_Drivers(std::istream& input_config_stream, std::istream& matrix_config_stream,
                    std::istream& solenoid_config, std::istream& lamp_config,
                    std::istream& sound_config, std::istream& display_config,
                    const input::ScanOptions& scan) {
    config::PinClaims pins;
    const auto output = output::read_output_configuration(solenoid_config, lamp_config,
                                                          sound_config, display_config, pins);
    const auto input =
        input::read_input_configuration(input_config_stream, matrix_config_stream, pins);
    // The output side first: it sets the GPIO library up and registers the expanders that
    // matrix lines may sit on.
    Drivers drivers;
    drivers.output = output::OutputDriverFactory::build_OutputDriver(output);
    drivers.input = input::InputDriverFactory::build_InputDriver(input, scan);
    return drivers;
}

}  // namespace tiltor_driver

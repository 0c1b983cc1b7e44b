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

}  // namespace tiltor_driver

#pragma once
// The simulation controls of the simulated board (when the machine runs on it): close and open
// switches of the matrix, list the closed ones, and show every pin's mode and level.
//   /switches/<0..63>/close, /switches/<0..63>/open  -> 200, empty body
//   /switches                                       -> {"closed":[...]}
//   /switches/<0..63>                               -> {"changed_ns":N,"closed":true}
//   /pins                                           -> {"17":{"mode":"output","level":1},...}
//   /pins/<0..255>                                  -> {"level":1,"mode":"output","rose_ns":N}
// The _ns figures are the system's monotonic clock (CLOCK_MONOTONIC) in nanoseconds, 0 for
// never: when the switch last changed, when the pin last went high (for latency figures).
// Anything else answers 404.

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>
#include <string>

#include "gpio/SimulatedBoard.h"

namespace tiltor_driver::networking::simulation {

class SimulationRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit SimulationRequestHandlerFactory(std::shared_ptr<gpio::SimulatedBoard> board);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    const std::shared_ptr<gpio::SimulatedBoard> board;
};

/// The output pins of the simulated board that are high, as "95, 103", or "none".
std::string high_output_pins(const gpio::SimulatedBoard& board);

}  // namespace tiltor_driver::networking::simulation

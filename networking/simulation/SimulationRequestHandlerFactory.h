#pragma once
// The simulation controls of the simulated board (logging GPIO back end only): close and open
// switches of the matrix, list the closed ones, and show every pin's mode and level.
//   /switches/<0..63>/close, /switches/<0..63>/open  -> 200, empty body
//   /switches                                       -> {"closed":[...]}
//   /pins                                           -> {"17":{"mode":"output","level":1},...}
// Anything else answers 404.

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <string>

namespace tiltor_driver::networking::simulation {

class SimulationRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;
};

/// The output pins of the simulated board that are high, as "95, 103", or "none".
std::string high_output_pins();

}  // namespace tiltor_driver::networking::simulation

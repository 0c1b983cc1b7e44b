#pragma once
// The simulation socket's routes (when the machine runs on the simulated board), each a machine
// Command:
//   /switches/<0..63>/close, /switches/<0..63>/open  -> 200, empty body
//   /switches                                       -> {"closed":[...]}
//   /switches/<0..63>                               -> {"changed_ns":N,"closed":true}
//   /pins                                           -> {"17":{"mode":"output","level":1},...}
//   /pins/<0..255>                                  -> {"level":1,"mode":"output","rose_ns":N}
//   /wires/<pin>/<0..63>|none                       -> 200: the pin closes the switch while high
//   /expanders/<address>/reset, .../fail/<ms>       -> 200: an expander fault
// The _ns figures are the system's monotonic clock (CLOCK_MONOTONIC) in nanoseconds, 0 for
// never: when the switch last changed, when the pin last went high (for latency figures).
// Anything else answers 404.

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server::simulation {

class SimulationControls : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit SimulationControls(machine::Machine& machine);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    machine::Machine& machine;
};

}  // namespace tiltor_driver::server::simulation

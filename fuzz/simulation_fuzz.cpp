// Fuzzes the simulation socket of the simulated board: raw request bytes, parsed as the server
// parses them, to its handler. Every request must be answered and nothing may throw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "InMemoryHttp.h"
#include "server/transports/simulation/SimulationRequestHandlerFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    tiltor_driver::server::simulation::SimulationRequestHandlerFactory factory(
        std::make_shared<tiltor_driver::gpio::SimulatedBoard>());
    tiltor_fuzz::serve(factory, data, size);
    return 0;
}

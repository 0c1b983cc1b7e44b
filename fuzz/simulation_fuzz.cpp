// Fuzzes the simulation socket of the simulated board: raw request bytes, parsed as the server
// parses them, to its handler. Every request must be answered and nothing may throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "transports/simulation/SimulationControls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    // Built once: the controls act on one machine of the simulated board for the whole run.
    static tiltor_driver::machine::Machine machine(
        tiltor_driver::machine::documents_in(TILTOR_EXAMPLES_DIR, false),
        tiltor_fuzz::silent_options());
    static tiltor_driver::server::simulation::SimulationControls controls(machine);
    tiltor_fuzz::serve(controls, data, size);
    return 0;
}

// Fuzzes the simulation socket of the simulated board: raw request bytes, parsed as the server
// parses them, to its handler. Every request must be answered and nothing may throw.
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "InMemoryHttp.h"
#include "networking/simulation/SimulationRequestHandlerFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    std::unique_ptr<tiltor_fuzz::InMemoryRequest> request;
    try {
        request = std::make_unique<tiltor_fuzz::InMemoryRequest>(
            std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Poco::Exception&) {
        return 0;  // refused by the HTTP layer before any handler runs
    }
    tiltor_driver::networking::simulation::SimulationRequestHandlerFactory factory;
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(factory.createRequestHandler(*request));
    handler->handleRequest(*request, request->response());
    tiltor_fuzz::require_answered(*request);
    return 0;
}

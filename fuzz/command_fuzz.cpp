// Fuzzes the command socket: raw request bytes are parsed as the server parses them and, when
// the server would accept them, handed to the command handler of the example machine on the
// simulated board. Every request must be answered with a status and nothing may throw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "DriverFactory.h"
#include "FuzzSupport.h"
#include "InMemoryHttp.h"
#include "networking/output/OutputRequestHandlerFactory.h"
#include "rules/RuleEngine.h"

namespace {

using namespace tiltor_driver;

// Built once: the handler acts on one machine, as the server's does, for the whole run.
networking::OutputRequestHandlerFactory& commands() {
    static const auto factory = [] {
        auto document = [](const char* name) {
            return std::istringstream(tiltor_fuzz::example_document(name));
        };
        auto pins = document("input_config.json"), matrix = document("matrix_config.json"),
             solenoids = document("solenoid_config.json"), lamps = document("lamp_config.json"),
             sounds = document("sound_config.json"), displays = document("display_config.json"),
             rules = document("rule_config.json");
        Drivers drivers = get_Drivers(pins, matrix, solenoids, lamps, sounds, displays);
        auto engine = rules::get_RuleEngine(rules, drivers.input, drivers.output);
        return std::make_unique<networking::OutputRequestHandlerFactory>(
            networking::CommandTargets{drivers.output, drivers.input, std::move(engine), nullptr});
    }();
    return *factory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    tiltor_fuzz::serve(commands(), data, size);
    return 0;
}

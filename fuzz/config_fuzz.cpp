// Fuzzes the configuration documents through the factories on the simulated board. The first
// byte chooses the document that gets the rest of the input (the others are the example
// machine's); building either succeeds or raises the configuration error or the JSON parse
// error. Anything else (a crash, an abort, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "rules/RuleEngine.h"
#include "tiltor/DriverFactory.h"

namespace {

using namespace tiltor_driver;

const char* const DOCUMENTS[] = {"input_config.json", "matrix_config.json", "solenoid_config.json",
                                 "lamp_config.json",  "sound_config.json",  "display_config.json",
                                 "rule_config.json"};
constexpr size_t DOCUMENT_COUNT = sizeof DOCUMENTS / sizeof DOCUMENTS[0];

void build(size_t fuzzed, const std::string& text) {
    std::string documents[DOCUMENT_COUNT];
    for (size_t i = 0; i < DOCUMENT_COUNT; ++i) {
        documents[i] = i == fuzzed ? text : tiltor_fuzz::example_document(DOCUMENTS[i]);
    }
    std::istringstream pins(documents[0]), matrix(documents[1]), solenoids(documents[2]),
        lamps(documents[3]), sounds(documents[4]), displays(documents[5]), rules(documents[6]);
    auto log = std::make_shared<utility::SilentLog>();
    Drivers drivers =
        get_Drivers(pins, matrix, solenoids, lamps, sounds, displays, {}, nullptr, log);
    rules::get_RuleEngine(rules, drivers.input, drivers.output, 0, *log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    if (size == 0) return 0;
    try {
        build(data[0] % DOCUMENT_COUNT,
              std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    } catch (const config::ConfigError&) {
    } catch (const nlohmann::json::parse_error&) {
    }
    return 0;
}

// Fuzzes the LISY front end: the bytes a client sends, in one piece, are cut into commands and
// carried out on the example machine of the simulated board, as the server's connection does.
// A byte that starts no command ends the "connection"; nothing else may throw or crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

#include "DriverFactory.h"
#include "FuzzSupport.h"
#include "networking/lisy/LisyMachine.h"
#include "rules/RuleEngine.h"

namespace {

using namespace tiltor_driver;

networking::lisy::LisyMachine& machine() {
    static const auto built = [] {
        auto document = [](const char* name) {
            return std::istringstream(tiltor_fuzz::example_document(name));
        };
        auto pins = document("input_config.json"), matrix = document("matrix_config.json"),
             solenoids = document("solenoid_config.json"), lamps = document("lamp_config.json"),
             sounds = document("sound_config.json"), displays = document("display_config.json"),
             none = std::istringstream(R"({"rules": []})");
        Drivers drivers = get_Drivers(pins, matrix, solenoids, lamps, sounds, displays);
        auto engine = rules::get_RuleEngine(none, drivers.input, drivers.output);
        const std::string examples = TILTOR_EXAMPLES_DIR;
        return std::make_unique<networking::lisy::LisyMachine>(
            networking::lisy::Numbering::from_documents(examples + "/lamp_config.json",
                                                        examples + "/solenoid_config.json"),
            drivers.output, drivers.input, engine, [](const std::string&) {},
            [](const std::string&) {}, [](std::shared_ptr<output::items::Sound>) {});
    }();
    return *built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    networking::lisy::CommandReader reader;
    reader.feed(data, size);
    try {
        while (auto command = reader.next()) machine().execute(*command);
    } catch (const networking::lisy::CommandReader::UnknownCommand&) {
        machine().all_off();  // the connection would be closed
    }
    return 0;
}

// Fuzzes the LISY front end: the bytes a client sends, in one piece, are cut into commands and
// carried out on the example machine of the simulated board, as the server's connection does.
// A byte that starts no command ends the "connection"; nothing else may throw or crash.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "transports/lisy/LisyMachine.h"

namespace {

using namespace tiltor_driver;

server::lisy::LisyMachine& lisy_machine() {
    static machine::Machine house(machine::documents_in(TILTOR_EXAMPLES_DIR, false), [] {
        machine::Options options = tiltor_fuzz::silent_options();
        options.rules_at_run_time = true;  // MPF's rules
        return options;
    }());
    static server::lisy::LisyMachine lisy(
        house, [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {});
    return lisy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    server::lisy::CommandReader reader;
    reader.feed(data, size);
    try {
        while (auto command = reader.next()) lisy_machine().execute(*command);
    } catch (const server::lisy::CommandReader::UnknownCommand&) {
        lisy_machine().all_off();  // the connection would be closed
    }
    return 0;
}

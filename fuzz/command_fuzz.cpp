// Fuzzes the command socket: raw request bytes are parsed as the server parses them and, when
// the server would accept them, handed to the command handler of the example machine on the
// simulated board. Every request must be answered with a status and nothing may throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "transports/command_socket/CommandSocket.h"

namespace {

using namespace tiltor_driver;

// Built once: the handler acts on one machine, as the server's does, for the whole run.
server::CommandSocket& commands() {
    static machine::Machine house(machine::documents_in(TILTOR_EXAMPLES_DIR, true),
                                  tiltor_fuzz::silent_options());
    static server::CommandSocket socket(
        house, [] { return nlohmann::json::object(); }, nullptr);
    return socket;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiltor_fuzz::silence_logging();
    tiltor_fuzz::serve(commands(), data, size);
    return 0;
}

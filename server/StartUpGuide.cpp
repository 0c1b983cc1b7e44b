/*
 * Turns the addresses of the running front ends into lines of text with ready-to-paste commands,
 * leaving out the simulation socket and the panel when their strings are empty.
 */
#include "StartUpGuide.h"

namespace tiltor_driver::server {

std::vector<std::string> start_up_guide(const FrontEnds& f) {
    const std::string curl = "curl --unix-socket ";
    std::vector<std::string> lines{"Command socket: " + f.command_socket + " (try: " + curl +
                                   f.command_socket + " http://localhost/lamps)"};
    if (!f.simulation_socket.empty()) {
        lines.push_back("Simulation socket: " + f.simulation_socket + " (try: " + curl +
                        f.simulation_socket + " http://localhost/switches)");
    }
    // The stream has no empty case: its line is added whatever the port number is.
    const std::string port = std::to_string(f.stream_port);
    lines.push_back("Switch events: TCP port " + port + " (try: nc localhost " + port + ")");
    if (!f.panel.empty()) lines.push_back("Panel: " + f.panel + " (open it in a browser)");
    lines.push_back("Ctrl-C to stop");
    return lines;
}

}  // namespace tiltor_driver::server

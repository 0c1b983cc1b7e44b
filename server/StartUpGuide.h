#pragma once
// The last lines of a start, for a person at the terminal: where each front end is, one command
// to try on each, and how to stop. After ~70 lines of start-up logging they are what is read.

#include <string>
#include <vector>

namespace tiltor_driver::server {

struct FrontEnds {
    std::string command_socket;
    std::string simulation_socket;  // empty: not the simulated board
    int stream_port = 0;
    std::string panel;  // "http://127.0.0.1:8080/", empty: no panel
};

/// One line per front end with an example command, then "Ctrl-C to stop".
std::vector<std::string> start_up_guide(const FrontEnds& front_ends);

}  // namespace tiltor_driver::server

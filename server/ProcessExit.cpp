/*
 * Empties the output buffers by hand, since std::_Exit runs no destructors or atexit handlers.
 */
#include "ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tiltor_driver::server {

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tiltor_driver::server

/*
 * Flushes the output streams by hand before _Exit, which runs no destructors or atexit handlers.
 */
#include "utility/ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tiltor_driver::utility {

void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tiltor_driver::utility

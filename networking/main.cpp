#include <pthread.h>

#include <csignal>
#include <iostream>

#include "networking/TiltorServer.h"
#include "utility/Journal.h"

int main(int argc, char** argv) {
    // Block the termination signals in every thread from the start: the main thread waits for
    // them, and a second signal during shutdown must not kill the process half-way.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&termination, signal);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    std::cout << tiltor_driver::utility::journal::line(LOG_INFO,
                                                       "\033[32mStarting Tiltor-Server ... \033[0m")
              << std::endl;
    tiltor_driver::networking::TiltorServer server;
    return server.run(argc, argv);
}

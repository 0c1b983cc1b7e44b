#include <pthread.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "TiltorServer.h"
#include "tiltor/utility/Journal.h"

int main(int argc, char** argv) {
    // Block the termination signals in every thread from the start: the main thread waits for
    // them, and a second signal during shutdown must not kill the process half-way.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&termination, signal);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    // --version says the version and the boards alone, before any setting is read.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << tiltor_driver::server::TiltorServer::version() << std::endl;
            return 0;
        }
    }
    // Standard output of --mpf-config and --boot-config is the document itself.
    bool prints_a_document = false;
    bool safe_state = false;
    for (int i = 1; i < argc; ++i) {
        prints_a_document |=
            std::strcmp(argv[i], "--mpf-config") == 0 || std::strcmp(argv[i], "--boot-config") == 0;
        safe_state |= std::strcmp(argv[i], "--safe-state") == 0;
    }
    if (!prints_a_document) {
        std::cout << tiltor_driver::utility::journal::line(
                         LOG_INFO, "\033[32mStarting Tiltor-Server ... \033[0m")
                  << std::endl;
    }
    tiltor_driver::server::TiltorServer server(safe_state);
    return server.run(argc, argv);
}

/*
 * Runs one io_context on one thread, which the constructor starts and stop() joins.
 */
#include "transports/NetworkLoop.h"

#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::server {

// The work guard keeps run() from returning before a front end has given the loop work.
NetworkLoop::NetworkLoop(int priority, std::function<void(const std::string&)> failed)
    : work(boost::asio::make_work_guard(loop)) {
    thread = std::thread([this, priority, failed = std::move(failed)] {
        utility::name_this_thread(utility::threads::NETWORK);
        utility::make_realtime(priority);
        try {
            loop.run();
        } catch (const std::exception& error) {  // nothing may escape the thread
            failed(error.what());
        }
    });
}

NetworkLoop::~NetworkLoop() { stop(); }

void NetworkLoop::stop() {
    // Lets the destructor follow an explicit stop() without joining twice.
    if (!thread.joinable()) return;
    loop.stop();
    thread.join();
}

}  // namespace tiltor_driver::server

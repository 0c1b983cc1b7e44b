#pragma once
// The one event loop (Boost.Asio, epoll underneath) of the event stream and the LISY front end,
// run by one thread from construction. The front ends on it start their work on it, and end
// once it has stopped: stop() first, then the front ends, then the loop. A StopsOnExit declared
// after the front ends keeps that order on every way out of a scope, an exception's included.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <thread>

namespace tiltor_driver::server {

class NetworkLoop {
public:
    /// The thread runs at SCHED_FIFO `priority` when that is above 0 and granted; what escapes
    /// a handler is said to `failed` and ends the loop.
    NetworkLoop(int priority, std::function<void(const std::string&)> failed);
    /// stop().
    ~NetworkLoop();
    NetworkLoop(const NetworkLoop&) = delete;
    NetworkLoop& operator=(const NetworkLoop&) = delete;

    boost::asio::io_context& context() { return loop; }
    /// Ends the loop and joins its thread; the handlers it still holds never run. Idempotent.
    void stop();

private:
    boost::asio::io_context loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread thread;
};

/// Stops the loop when it goes out of scope.
class StopsOnExit {
public:
    explicit StopsOnExit(NetworkLoop& network) : network(network) {}
    ~StopsOnExit() { network.stop(); }
    StopsOnExit(const StopsOnExit&) = delete;
    StopsOnExit& operator=(const StopsOnExit&) = delete;

private:
    NetworkLoop& network;
};

}  // namespace tiltor_driver::server

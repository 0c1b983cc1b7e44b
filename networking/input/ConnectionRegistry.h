#pragma once
// The live stream connections, so that shutdown can wake and end them: a connection blocked on
// its empty queue would otherwise never notice that the server stops.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tiltor_driver::networking::input {

class InputSocketHandler;

/// Thread-safe.
class ConnectionRegistry {
public:
    /// Adds a connection; one that arrives after close_all() is closed at once.
    void add(InputSocketHandler* connection);
    void remove(InputSocketHandler* connection);
    /// Closes every live connection and every later one.
    void close_all();
    /// Blocks until no connection is left or `timeout` passes; returns whether none is left.
    bool wait_until_empty(std::chrono::milliseconds timeout);

private:
    std::mutex mutex;
    std::condition_variable emptied;
    std::set<InputSocketHandler*> connections;
    bool closing = false;
};

}  // namespace tiltor_driver::networking::input

/*
 * Keeps the live connections in one set under one mutex, so that closing them, refusing latecomers
 * and waiting for the last to go cannot miss one.
 */
#include "networking/input/ConnectionRegistry.h"

#include "networking/input/InputSocketHandler.h"

namespace tiltor_driver::networking::input {

void ConnectionRegistry::add(InputSocketHandler* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    connections.insert(connection);
    if (closing) connection->close();
}

void ConnectionRegistry::remove(InputSocketHandler* connection) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(connection);
    }
    emptied.notify_all();
}

void ConnectionRegistry::close_all() {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    // The lock also keeps each pointer valid here: a connection's destructor must get through
    // remove() before its members go.
    for (InputSocketHandler* connection : connections) connection->close();
}

bool ConnectionRegistry::wait_until_empty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return emptied.wait_for(lock, timeout, [this] { return connections.empty(); });
}

}  // namespace tiltor_driver::networking::input

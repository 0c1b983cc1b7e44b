#pragma once

#include "tiltor/input/Event.h"

namespace tiltor_driver::input {

/// Receives the events of the input drivers it subscribes to (InputDriver::subscribe).
class EventHandler {
public:
    EventHandler() = default;
    virtual ~EventHandler() = default;
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

    /// Called with a private copy of each event, in priority order, on a worker thread of this
    /// handler's own (or, when subscribed to handle quickly, on the driver's delivery thread). A
    /// call that runs for longer than 2000 ms is reported once; events that arrive while it still
    /// runs are dropped and counted. Should return quickly.
    virtual void handle(Event& event) = 0;
};

}  // namespace tiltor_driver::input

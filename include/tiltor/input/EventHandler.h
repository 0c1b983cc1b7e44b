#pragma once

#include <memory>

#include "tiltor/input/Event.h"
#include "tiltor/input/InputDriver.h"

namespace tiltor_driver::input {

/// Receives every event of the input driver it is bound to; keeps that driver alive.
///
/// handle() runs on a worker thread of the driver, so a handler must not be reached while it is
/// half built or half destroyed. The rule:
///  - the most-derived class calls start_handling() as the last statement of its constructor;
///    from then on handle() is called for every event;
///  - the most-derived class calls stop_handling() as the first statement of its destructor;
///    it returns once no handle() call is running or can start, so the members handle() uses
///    are still intact while it waits.
/// The base destructor calls stop_handling() as well, for handlers that have nothing to protect.
class EventHandler {
public:
    explicit EventHandler(std::shared_ptr<InputDriver> input_driver);
    virtual ~EventHandler();
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

    /// Called with a private copy of each event, in priority order, on a worker thread of this
    /// handler's own (or, when handles_quickly(), on the driver's delivery thread). A call that
    /// runs for longer than 2000 ms is reported once; events that arrive while it still runs are
    /// dropped and counted. Should return quickly.
    virtual void handle(Event& event) = 0;
    /// True when handle() only stores the event and returns at once: the driver then calls it
    /// on its delivery thread, saving a thread and a hand-over. Must give the same answer for
    /// the handler's whole life.
    virtual bool handles_quickly() const { return false; }
    /// Whether handle() is also given releases (events with `released` set). Default: closures
    /// only. Must give the same answer for the handler's whole life.
    virtual bool wants_releases() const { return false; }

protected:
    /// Registers this handler with the driver. Idempotent.
    void start_handling();
    /// Unregisters this handler and waits until its running handle() calls have returned.
    /// Idempotent. Must not be called from within handle().
    void stop_handling();

private:
    const std::shared_ptr<InputDriver> input_driver;
};

}  // namespace tiltor_driver::input

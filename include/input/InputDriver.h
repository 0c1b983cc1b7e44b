#pragma once

#include <boost/optional.hpp>
#include <memory>
#include <string>

#include "input/Event.h"

namespace tiltor_driver::input {

class EventHandler;

/// The whole input side: the switch matrix is scanned and every closure is delivered to the
/// registered handlers. All operations are thread-safe.
class InputDriver {
public:
    virtual ~InputDriver() = default;
    /// Adds a handler (kept as a raw pointer, not owned). May block while an event is delivered.
    virtual void register_event_handler(EventHandler* handler) = 0;
    /// Removes a handler. When it returns, no handle() call of that handler is running or will
    /// start, including calls that overran the delivery time-out. Must not be called from
    /// within that handler's own handle().
    virtual void unregister_event_handler(EventHandler* handler) = 0;
    /// The live debounced event of that switch name, or none.
    virtual boost::optional<std::shared_ptr<Event>> get_event(std::string name) = 0;
};

}  // namespace tiltor_driver::input

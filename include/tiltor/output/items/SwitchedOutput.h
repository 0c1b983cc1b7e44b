#pragma once

#include "tiltor/output/items/Item.h"

namespace tiltor_driver::output::items {

/// An output that stays as last commanded: a lamp or a flipper relay. Thread-safe.
class SwitchedOutput : public virtual Item {
public:
    /// Drives the pin high (on), whatever the current state.
    virtual void activate() = 0;
    /// Drives the pin low (off), whatever the current state.
    virtual void deactivate() = 0;
    /// The last commanded state (not a reading of the pin).
    virtual bool is_activated() const = 0;
    /// Switches on or off without a log line: for the scanning thread (switch rules), which
    /// must not wait for the log.
    virtual void switch_quietly(bool on) { on ? activate() : deactivate(); }
    /// States on or off and returns at once: the board writes it in its turn (changed again
    /// before then, written once). For a front end that must not wait for the bus; the line
    /// it logs is a debug line.
    virtual void post(bool on) = 0;
};

}  // namespace tiltor_driver::output::items

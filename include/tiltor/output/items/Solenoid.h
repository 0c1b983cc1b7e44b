#pragma once

#include <chrono>

#include "tiltor/output/items/Item.h"

namespace tiltor_driver::output::items {

/// A coil that is only ever pulsed. Every pulse lasts the solenoid's full pulse length and is
/// followed by its recycle time; a request made while a pulse runs or rests is carried out
/// afterwards, and requests made while one already waits merge into it. Thread-safe.
class Solenoid : public virtual Item {
public:
    /// Asks for a pulse and blocks until that pulse has started (a merged request: until the
    /// pulse it merged into has started).
    virtual void trigger() = 0;
    /// Asks for a pulse and returns at once.
    virtual void request_pulse() = 0;
    /// Ends a running pulse now (coil off) and drops a waiting request.
    virtual void release() = 0;
    /// The pulse its document gives it: no pulse lasts longer.
    virtual std::chrono::milliseconds pulse_length() const = 0;
    /// Whether the coil is pulsing, resting after a pulse, or has a pulse waiting.
    virtual bool is_busy() const = 0;
    /// Like request_pulse(), for `length` when that is shorter than the solenoid's pulse (a
    /// longer one is cut to it).
    virtual void request_pulse(std::chrono::milliseconds length) {
        (void)length;
        request_pulse();
    }
    /// From now on the coil rests at least `rest` after each pulse; never less than its
    /// recycle time (0 restores that).
    virtual void set_minimum_rest(std::chrono::milliseconds rest) { (void)rest; }
};

}  // namespace tiltor_driver::output::items

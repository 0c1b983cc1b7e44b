#pragma once

#include "tiltor/input/Event.h"

namespace tiltor_driver::input {

/// Told of every accepted switch change (closure or release) on the scanning thread itself,
/// before the change is queued for the event handlers.
class SwitchObserver {
public:
    virtual ~SwitchObserver() = default;
    /// Must return at once: never block, never wait for a lock another thread may hold long.
    virtual void switch_changed(const Event& change) = 0;
};

}  // namespace tiltor_driver::input

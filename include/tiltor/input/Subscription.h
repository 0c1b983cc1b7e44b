#pragma once

#include <functional>

namespace tiltor_driver::input {

/// How a handler wants its events, stated when it subscribes; fixed for the subscription's life.
struct SubscriptionOptions {
    /// handle() only stores the event and returns at once: the driver then calls it on its
    /// delivery thread, saving a thread and a hand-over. Otherwise the handler gets a worker
    /// thread of its own.
    bool handles_quickly = false;
    /// handle() is also given releases (events with `released` set), not only closures.
    bool wants_releases = false;

    SubscriptionOptions& quickly() {
        handles_quickly = true;
        return *this;
    }
    SubscriptionOptions& with_releases() {
        wants_releases = true;
        return *this;
    }
};

/// A handler's registration with an input driver (InputDriver::subscribe); keeps that driver
/// alive. Move-only: a move hands the one registration over and leaves the source empty.
/// Hold it as the handler's last member: it is destroyed first, once every member handle() uses
/// was built. (The handler's destructor body runs before it, while events still come.)
class Subscription final {
public:
    /// Subscribed to nothing, like a moved-from subscription.
    Subscription() = default;
    /// For input drivers: `end` unregisters and waits, as the destructor promises.
    explicit Subscription(std::function<void()> end);
    /// Unregisters the handler and returns once no handle() call of it runs or can start,
    /// a call that overran the delivery time-out included. Ending it from within that
    /// handler's own handle() would wait for itself: it ends the program with a logic_error.
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    /// Ends this subscription as the destructor does, then takes `other`'s.
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    /// Whether it still holds a registration.
    explicit operator bool() const { return static_cast<bool>(end); }

private:
    std::function<void()> end;
};

}  // namespace tiltor_driver::input

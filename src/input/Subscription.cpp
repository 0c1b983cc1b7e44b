#include "tiltor/input/Subscription.h"

#include <utility>

namespace tiltor_driver::input {

Subscription::Subscription(std::function<void()> end) : end(std::move(end)) {}

Subscription::~Subscription() {
    if (end) end();
}

// std::function's own move leaves the source unspecified: empty it, so it ends nothing.
Subscription::Subscription(Subscription&& other) noexcept
    : end(std::exchange(other.end, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        if (end) end();
        end = std::exchange(other.end, nullptr);
    }
    return *this;
}

}  // namespace tiltor_driver::input

#pragma once
// The last switch changes, closures and releases, for the panel's event list.

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tiltor/input/EventHandler.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/Subscription.h"

namespace tiltor_driver::server::panel {

struct SwitchChange {
    std::string name;
    bool closed;
    std::string time;  // local wall-clock time, HH:MM:SS.mmm
};

class RecentSwitches : public tiltor_driver::input::EventHandler {
public:
    static constexpr size_t KEPT = 50;

    explicit RecentSwitches(const std::shared_ptr<tiltor_driver::input::InputDriver>& input_driver);

    void handle(tiltor_driver::input::Event& event) override;

    /// Newest first.
    std::deque<SwitchChange> get() const;

private:
    mutable std::mutex mutex;
    std::deque<SwitchChange> changes;
    const tiltor_driver::input::Subscription subscription;
};

}  // namespace tiltor_driver::server::panel

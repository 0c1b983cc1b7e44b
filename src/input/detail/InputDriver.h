#pragma once

#include <map>
#include <memory>
#include <string>

#include "input/Detector.h"
#include "input/DistributingEvent.h"
#include "input/EventNotifier.h"
#include "input/InputDriver.h"

namespace tiltor_driver::input::detail {

class InputDriver : public input::InputDriver {
public:
    using EventMap = std::map<std::string, std::shared_ptr<DistributingEvent>>;

    InputDriver(std::shared_ptr<input::EventNotifier> event_notifier,
                std::unique_ptr<input::Detector> detector, EventMap events);

    void register_event_handler(EventHandler* handler) override;
    void unregister_event_handler(EventHandler* handler) override;
    boost::optional<std::shared_ptr<Event>> get_event(std::string name) override;

private:
    // Released in reverse: the names, then the detector (scanning stops), then the notifier.
    const std::shared_ptr<input::EventNotifier> event_notifier;
    const std::unique_ptr<input::Detector> detector;
    const EventMap events;
};

}  // namespace tiltor_driver::input::detail

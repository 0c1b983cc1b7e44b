#include "input/InputDriverFactory.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "input/detail/Detector.h"
#include "input/detail/EventNotifier.h"
#include "input/detail/InputDriver.h"
#include "input/detail/InputPinController.h"
#include "utility/BlockingQueue.h"
#include "utility/LoggerFactory.h"
#include "utility/ProcessExit.h"

namespace tiltor_driver::input::InputDriverFactory {
namespace {

using nlohmann::json;
using EventList = std::vector<std::shared_ptr<DistributingEvent>>;

json read_document(std::istream& stream) {
    json document;
    stream >> document;  // one value; whatever follows it is not read
    return document;
}

std::chrono::milliseconds set_individual_bounce_time(const json& element,
                                                     std::chrono::milliseconds global) {
    if (!element.contains("bounce_time")) return global;
    return std::chrono::milliseconds(element.at("bounce_time").get<uint8_t>());
}

std::shared_ptr<DistributingEvent> create_event(const json& element,
                                                std::chrono::milliseconds global_bounce_time,
                                                const std::shared_ptr<EventNotifier>& notifier) {
    const auto name = element.at("name").get<std::string>();
    const auto address = element.at("address").get<uint8_t>();
    const auto priority = element.at("priority").get<uint8_t>();
    return std::make_shared<DistributingEvent>(
        address, priority, name, set_individual_bounce_time(element, global_bounce_time), notifier);
}

void create_events(std::istream& stream, const std::shared_ptr<EventNotifier>& notifier,
                   EventList& events, detail::InputDriver::EventMap& names) {
    const json document = read_document(stream);
    try {
        const std::chrono::milliseconds global_bounce_time(
            document.at("global_bounce_time").get<uint8_t>());
        for (const json& element : document.at("input_matrix")) {
            auto event = create_event(element, global_bounce_time, notifier);
            events.push_back(event);
            names.emplace(event->name, event);  // the first of two equal names keeps the key
        }
    } catch (const json::exception& error) {
        CLOG(ERROR, utility::DRIVER_LOGGER)
            << "Event matrix config file corrupted: " << error.what();
        utility::end_process(1);
    }
}

PinController::PinMap create_pin_map(std::istream& stream) {
    const json document = read_document(stream);
    try {
        PinController::PinMap pins;
        for (const char* line : {"A", "B", "C"}) {
            pins[std::string("row_address_") + line] = document.at("row").at(line).get<uint8_t>();
        }
        for (const char* line : {"A", "B", "C"}) {
            pins[std::string("col_address_") + line] = document.at("col").at(line).get<uint8_t>();
        }
        pins["data_address"] = document.at("data").get<uint8_t>();
        return pins;
    } catch (const json::exception& error) {
        CLOG(ERROR, utility::DRIVER_LOGGER) << "Input pin config file corrupted! " << error.what();
        utility::end_process(1);
    }
}

}  // namespace

std::shared_ptr<InputDriver> get_InputDriver(std::istream& input_pin_stream,
                                             std::istream& matrix_config_stream) {
    utility::LoggerFactory::CreateInputLogger(el::Level::Info);
    auto* queue = new utility::BlockingQueue<Event>();
    auto notifier = std::make_shared<detail::EventNotifier>(queue);
    EventList events;
    detail::InputDriver::EventMap names;
    create_events(matrix_config_stream, notifier, events, names);
    auto pin_controller =
        std::make_unique<detail::InputPinController>(create_pin_map(input_pin_stream));
    auto detector = std::make_unique<detail::Detector>(std::move(pin_controller), events);
    return std::make_shared<detail::InputDriver>(std::move(notifier), std::move(detector),
                                                 std::move(names));
}

}  // namespace tiltor_driver::input::InputDriverFactory

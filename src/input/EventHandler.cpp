/*
 * Registers itself with the input driver it shares as a raw pointer; the destructor unregisters
 * too, whether or not handling was started.
 */
#include "tiltor/input/EventHandler.h"

namespace tiltor_driver::input {

EventHandler::EventHandler(std::shared_ptr<InputDriver> input_driver)
    : input_driver(std::move(input_driver)) {}

EventHandler::~EventHandler() { stop_handling(); }

void EventHandler::start_handling() { input_driver->register_event_handler(this); }

void EventHandler::stop_handling() { input_driver->unregister_event_handler(this); }

}  // namespace tiltor_driver::input

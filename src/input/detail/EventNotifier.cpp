#include "input/detail/EventNotifier.h"

#include <boost/chrono.hpp>
#include <condition_variable>
#include <map>
#include <typeinfo>

#include "utility/LoggerFactory.h"

namespace tiltor_driver::input::detail {

/// Counts the handle() calls running for each handler, so that unregistering can wait for them.
class RunningCalls {
public:
    void begin(EventHandler* handler) {
        std::lock_guard<std::mutex> lock(mutex);
        ++running[handler];
    }

    void end(EventHandler* handler) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--running[handler] == 0) running.erase(handler);
        }
        ended.notify_all();
    }

    void wait_until_idle(EventHandler* handler) {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return running.count(handler) == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    std::map<EventHandler*, int> running;
};

namespace {
const char* const STOP_MARKER = "END";
}

EventNotifier::EventNotifier(utility::IBlockingQueue<Event>* event_queue)
    : event_queue(event_queue),
      is_running(true),
      running_calls(std::make_shared<RunningCalls>()),
      notify_thread([this] { notify(); }) {
    CLOG(INFO, utility::DRIVER_LOGGER) << "Created EventNotifier and started thread";
}

EventNotifier::~EventNotifier() {
    is_running = false;
    event_queue->push(Event(0, 0, STOP_MARKER));
    notify_thread.join();
    delete event_queue;
}

void EventNotifier::register_event_handler(EventHandler* handler) {
    std::lock_guard<std::mutex> lock(event_handler_mutex);
    event_handlers.insert(handler);
}

void EventNotifier::unregister_event_handler(EventHandler* handler) {
    {
        std::lock_guard<std::mutex> lock(event_handler_mutex);
        event_handlers.erase(handler);
    }
    running_calls->wait_until_idle(handler);
}

void EventNotifier::distribute_event(const Event& event) {
    if (auto observer = std::atomic_load(&switch_observer)) observer->switch_changed(event);
    event_queue->push(event);
}

void EventNotifier::set_switch_observer(std::shared_ptr<SwitchObserver> observer) {
    std::atomic_store(&switch_observer, std::move(observer));
}

void EventNotifier::notify() {
    while (is_running) {
        Event event = event_queue->pop();
        // Only the destructor's marker stops delivery: a switch that happens to be called "END"
        // is delivered like any other.
        if (!is_running && event.name == STOP_MARKER) break;
        std::lock_guard<std::mutex> lock(event_handler_mutex);
        for (EventHandler* handler : event_handlers) {
            if (!event.released || handler->wants_releases()) deliver(handler, event);
        }
    }
}

void EventNotifier::deliver(EventHandler* handler, const Event& event) {
    running_calls->begin(handler);
    boost::thread worker;
    try {
        worker = boost::thread([calls = running_calls, handler, copy = event]() mutable {
            try {
                handler->handle(copy);
            } catch (const std::exception& error) {
                CLOG(WARNING, utility::DRIVER_LOGGER) << "Handler failed: " << error.what();
            } catch (...) {
                CLOG(WARNING, utility::DRIVER_LOGGER) << "Handler failed with an unknown error";
            }
            calls->end(handler);
        });
    } catch (const std::exception& error) {
        running_calls->end(handler);
        CLOG(WARNING, utility::DRIVER_LOGGER) << "Could not start a handler: " << error.what();
        return;
    }
    const auto deadline =
        boost::chrono::system_clock::now() + boost::chrono::milliseconds(HANDLER_TIMEOUT_MS);
    if (!worker.try_join_until(deadline)) {
        CLOG(WARNING, utility::DRIVER_LOGGER)
            << "Handler " << typeid(EventHandler*).name() << " didn't finish in "
            << HANDLER_TIMEOUT_MS << " milliseconds. Aborting Execution!";
        worker.detach();
    }
}

}  // namespace tiltor_driver::input::detail

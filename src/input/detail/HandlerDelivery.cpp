/*
 * Each registered handler gets one of these objects, which decides where its handle() runs.
 * deliver() either calls a quick handler directly under a mutex or queues the event for the worker
 * looping in run(). The worker stamps the start of each call, and check_overrun() reads that stamp
 * from the delivery thread to mark the handler stuck, which makes deliver() drop events until the
 * call returns.
 */
#include "input/detail/HandlerDelivery.h"

#include <typeinfo>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::input::detail {
namespace {

int64_t now_nanoseconds() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The delivery whose handle() call runs on this thread, if any.
thread_local const HandlerDelivery* calling = nullptr;

}  // namespace

HandlerDelivery::HandlerDelivery(EventHandler* handler, SubscriptionOptions options,
                                 utility::Log& log)
    : handler(handler),
      log(log),
      quick(options.handles_quickly),
      releases(options.wants_releases),
      type_name(typeid(*handler).name()) {
    if (!quick) worker = std::thread([this] { run(); });
}

HandlerDelivery::~HandlerDelivery() { stop(); }

void HandlerDelivery::deliver(const Event& event) {
    if (event.released && !releases) return;
    if (quick) {
        // Held during the whole call, so stop() waits for a running handle() and later events find
        // `stopped` set.
        std::lock_guard<std::mutex> lock(call_mutex);
        if (!stopped) call(event);
        return;
    }
    if (stuck) {
        ++dropped;
        return;
    }
    queue.push(event);
}

void HandlerDelivery::check_overrun(std::chrono::steady_clock::time_point now) {
    const int64_t since = running_since;
    // Zero means no call is under way, and a stuck handler has already been reported. A call begun
    // at 1.0 s and still running at 3.0 s has reached the 2000 ms limit and is marked here.
    if (since == 0 || stuck) return;
    if (now.time_since_epoch().count() - since <
        std::chrono::nanoseconds(HANDLER_TIMEOUT).count()) {
        return;
    }
    stuck = true;
    TILTOR_LOG(log, warning) << "Handler " << type_name << " didn't finish in "
                             << HANDLER_TIMEOUT.count() << " milliseconds. Aborting Execution!";
}

void HandlerDelivery::stop() {
    {
        std::lock_guard<std::mutex> lock(call_mutex);
        stopped = true;
    }
    if (!worker.joinable()) return;
    // Closing the queue is what lets pop() come back empty and run() return; joining first would
    // wait forever on an idle worker.
    queue.close();
    worker.join();
}

bool HandlerDelivery::handling_on_this_thread() const { return calling == this; }

void HandlerDelivery::run() {
    while (true) {
        std::optional<Event> event = queue.pop();
        if (!event) return;  // stopped
        running_since = now_nanoseconds();
        call(std::move(*event));
        running_since = 0;
        if (stuck.exchange(false)) {
            TILTOR_LOG(log, warning)
                << "Handler " << type_name << " finished again; " << dropped.exchange(0)
                << " events were dropped while it was stuck";
        }
    }
}

void HandlerDelivery::call(Event event) {
    calling = this;
    // An exception leaving a thread's function would end the process, so a failing handler costs
    // only a log line.
    try {
        handler->handle(event);
    } catch (const std::exception& error) {
        TILTOR_LOG(log, warning) << "Handler failed: " << error.what();
    } catch (...) {
        TILTOR_LOG(log, warning) << "Handler failed with an unknown error";
    }
    calling = nullptr;
}

}  // namespace tiltor_driver::input::detail

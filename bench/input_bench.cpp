// Input side figures on the silent simulated board:
//  - what a pass over 8, 32 and 64 switches costs, and its ratio to the settle-time limit
//    (switches x 0.8 us, the least a pass can take);
//  - time from distribute_event to handle, for 1 and 50 handlers;
//  - closures missed while every core is busy (a game's load), with ordinary and real-time
//    scanning.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "Figures.h"
#include "config/PinClaims.h"
#include "input/EventHandler.h"
#include "input/InputDriverFactory.h"
#include "input/detail/Detector.h"
#include "input/detail/EventNotifier.h"
#include "input/detail/InputDriver.h"
#include "input/detail/InputPinController.h"
#include "utility/BlockingQueue.h"
#include "utility/LoggerFactory.h"
#include "utility/wiringPiTesting.h"

using namespace tiltor_driver;
using namespace tiltor_driver::input;
using Clock = std::chrono::steady_clock;

namespace {

// Times every pass: it starts when the first switch is read and ends when the last one has been.
class TimedPinController : public InputPinController {
public:
    TimedPinController(PinController::PinMap pins, uint8_t first_address, uint8_t last_address,
                       size_t wanted)
        : costs(wanted), real(std::move(pins)), first(first_address), last(last_address) {}
    bool read_data(uint8_t address) override {
        if (address == first) started = Clock::now();
        const bool level = real.read_data(address);
        const size_t next = count.load(std::memory_order_relaxed);
        if (address == last && next < costs.size()) {
            costs[next] = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
            count.store(next + 1, std::memory_order_release);
        }
        return level;
    }
    /// Once true, the scanning thread writes no more figures.
    bool done() const { return count.load(std::memory_order_acquire) >= costs.size(); }
    std::vector<double> costs;

private:
    detail::InputPinController real;
    const uint8_t first, last;
    Clock::time_point started;
    std::atomic<size_t> count{0};
};

PinController::PinMap matrix_pins() {
    return {{"row_address_A", 1}, {"row_address_B", 2}, {"row_address_C", 3}, {"col_address_A", 4},
            {"col_address_B", 5}, {"col_address_C", 6}, {"data_address", 7}};
}

void pass_cost(int switches) {
    constexpr size_t PASSES = 4000;
    auto notifier = std::make_shared<detail::EventNotifier>(new utility::BlockingQueue<Event>());
    std::vector<std::shared_ptr<DistributingEvent>> events;
    for (int i = 0; i < switches; ++i) {
        events.push_back(
            std::make_shared<DistributingEvent>(static_cast<uint8_t>(i), 1, "s" + std::to_string(i),
                                                std::chrono::milliseconds(0), notifier));
    }
    auto controller = std::make_unique<TimedPinController>(
        matrix_pins(), 0, static_cast<uint8_t>(switches - 1), PASSES);
    TimedPinController* timed = controller.get();
    std::vector<double> costs;
    {
        ScanOptions fastest;
        fastest.period = std::chrono::microseconds(100);
        detail::Detector detector(std::move(controller), events, fastest);
        while (!timed->done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        costs = timed->costs;  // the detector owns the controller
    }
    const std::string name = "scan_pass_" + std::to_string(switches);
    bench::latency(name, "a pass over " + std::to_string(switches) + " switches", costs);
    const double limit = switches * 0.8;
    const double ratio = bench::summarize(costs).median / limit;
    char text[96];
    std::snprintf(text, sizeof text, "%.2f x the settle-time limit of %.1f us (goal <= 2)", ratio,
                  limit);
    bench::row("", text);
    bench::figure(name + "_ratio", ratio, "x");
}

class TimingHandler : public EventHandler {
public:
    TimingHandler(std::shared_ptr<InputDriver> driver, std::vector<Clock::time_point>& sent,
                  std::vector<double>& latencies, std::mutex& mutex)
        : EventHandler(std::move(driver)), sent(sent), latencies(latencies), mutex(mutex) {
        start_handling();
    }
    ~TimingHandler() override { stop_handling(); }
    void handle(Event& event) override {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(now - sent[event.priority]).count());
    }

private:
    std::vector<Clock::time_point>& sent;
    std::vector<double>& latencies;
    std::mutex& mutex;
};

// No scanner: the bench hands events to the notifier itself.
class NoScanner : public Detector {
public:
    ScanStatistics statistics() const override { return {}; }
};

void delivery(int handlers, int events) {
    auto notifier = std::make_shared<detail::EventNotifier>(new utility::BlockingQueue<Event>());
    auto driver = std::make_shared<detail::InputDriver>(notifier, std::make_unique<NoScanner>(),
                                                        detail::InputDriver::EventMap{});
    std::vector<Clock::time_point> sent(events);
    std::vector<double> latencies;
    std::mutex mutex;
    std::vector<std::unique_ptr<TimingHandler>> receivers;
    for (int i = 0; i < handlers; ++i) {
        receivers.push_back(std::make_unique<TimingHandler>(driver, sent, latencies, mutex));
    }
    Event event(0, 0, "bench");
    for (int i = 0; i < events; ++i) {
        event.priority = i;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent[i] = Clock::now();
        }
        notifier->distribute_event(event);
        // One event at a time: the figure is the delivery latency, not a queue backlog.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (latencies.size() >= static_cast<size_t>(handlers) * (i + 1)) break;
            }
            std::this_thread::yield();
        }
    }
    receivers.clear();
    bench::latency("distribute_to_handle_" + std::to_string(handlers),
                   "distribute_event -> handle, " + std::to_string(handlers) + " handler(s)",
                   latencies);
}

// Counts the closures it is given.
class ClosureCounter : public EventHandler {
public:
    explicit ClosureCounter(std::shared_ptr<InputDriver> driver) : EventHandler(std::move(driver)) {
        start_handling();
    }
    ~ClosureCounter() override { stop_handling(); }
    void handle(Event&) override { ++count; }
    std::atomic<long> count{0};
};

void busy_wait(std::chrono::microseconds time) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until) {
    }
}

// Raises the calling thread to SCHED_FIFO `priority`; false when refused.
bool realtime(int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

// Closures held exactly `hold` (a real-time generator, busy-waiting) while a busy process runs
// on every core: how many the scanner misses, per 100 000.
void missed_closures(std::chrono::microseconds hold, int scan_priority, int closures) {
    std::vector<pid_t> load;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
        const pid_t child = fork();
        if (child == 0) {
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        load.push_back(child);
    }
    utility::simulation::reset();
    std::istringstream pins(R"({"row":{"A":1,"B":2,"C":3},"col":{"A":4,"B":5,"C":6},"data":7})");
    std::istringstream matrix(R"({"global_bounce_time": 0, "input_matrix": [
        {"name": "Rollover", "address": 12, "priority": 1}]})");
    config::PinClaims claims;
    auto driver = InputDriverFactory::build_InputDriver(
        read_input_configuration(pins, matrix, claims),
        ScanOptions{std::chrono::microseconds(0), scan_priority, -1,
                    std::chrono::microseconds(500)});
    ClosureCounter counter(driver);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool exact = false;
    std::thread generator([&] {
        exact = realtime(80);
        for (int i = 0; i < closures; ++i) {
            utility::simulation::set_switch(12, true);
            busy_wait(hold);
            utility::simulation::set_switch(12, false);
            busy_wait(std::chrono::milliseconds(1));
        }
    });
    generator.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (pid_t child : load) kill(child, SIGKILL);
    for (pid_t child : load) waitpid(child, nullptr, 0);
    const double missed = 100000.0 * static_cast<double>(closures - counter.count) / closures;
    const std::string name = std::string("missed_closures_") +
                             (hold.count() == 1000 ? "1ms" : "0_5ms") + "_" +
                             (scan_priority > 0 ? "realtime" : "normal");
    char text[128];
    std::snprintf(text, sizeof text, "%.0f per 100000 (%d closures%s)", missed, closures,
                  exact ? "" : "; generator not real-time: holds inexact");
    bench::row(name, text);
    bench::figure(name, missed, "per_100000");
    // Every core busy at ordinary priority is what a game does to the default (real-time) scanner.
    if (hold.count() == 1000 && scan_priority > 0)
        bench::figure("missed_closures_1ms_game_load", missed, "per_100000");
}

}  // namespace

int main() {
    utility::simulation::set_logging(false);
    // The driver's own log lines would dominate: switch the logger off for the figures.
    el::Configurations quiet;
    quiet.setToDefault();
    quiet.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::getLogger(utility::DRIVER_LOGGER, true);
    el::Loggers::reconfigureAllLoggers(quiet);

    std::printf("Input side (simulated board, pin lines off)\n");
    for (int switches : {8, 32, 64}) pass_cost(switches);
    delivery(1, 2000);
    delivery(50, 200);
    std::printf("Closures missed with every core busy (hold 1 ms and 0.5 ms, 1 ms apart)\n");
    for (auto hold : {std::chrono::microseconds(1000), std::chrono::microseconds(500)}) {
        for (int priority : {0, 50}) missed_closures(hold, priority, 4000);
    }
    return 0;
}

/*
 * Runs the periodic reading of the switch matrix on a thread of its own. Each round reports its
 * start to the pacer, reads every event's address, passes the level to that event and sleeps until
 * the deadline the pacer gives. stop() joins the thread, and only then may read_differently() use
 * the select lines from another thread.
 */
#include "input/detail/MatrixScanner.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "input/detail/ScanScheduling.h"
#include "tiltor/utility/Log.h"
#include "tiltor/utility/RealTime.h"

namespace tiltor_driver::input::detail {
namespace {

// Sleeps until `when` on the monotonic clock (steady_clock is CLOCK_MONOTONIC on Linux).
void sleep_until(ScanPacer::Clock::time_point when) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec deadline{static_cast<time_t>(since_epoch / 1000000000),
                      static_cast<long>(since_epoch % 1000000000)};
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

// The thread starts in the last initializer, when the pacer, the events and the running flag it
// uses are already built.
MatrixScanner::MatrixScanner(std::unique_ptr<input::InputPinController> input_gpio_interface,
                             std::vector<std::shared_ptr<DistributingEvent>> events,
                             const ScanOptions& options, utility::Log& log)
    : input_gpio_interface(std::move(input_gpio_interface)),
      events(std::move(events)),
      options(options),
      log(log),
      pacer(options.period, ScanPacer::Clock::now()),
      is_running(true),
      detect_thread([this] { detect(); }) {
    TILTOR_LOG(log, info) << "Created MatrixScanner and started detecting!";
}

MatrixScanner::~MatrixScanner() { stop(); }

void MatrixScanner::stop() {
    // A repeated call, such as the destructor's after an explicit stop(), ends here without
    // touching the lines again.
    if (!detect_thread.joinable()) return;
    is_running = false;
    detect_thread.join();  // within a period: the sleep ends at the next deadline
    // Done after the join, because until then the scanning thread may still be driving these
    // lines.
    input_gpio_interface->release_select_lines();
}

ScanStatistics MatrixScanner::statistics() const { return pacer.statistics(); }

std::vector<uint8_t> MatrixScanner::read_differently(unsigned slower) {
    if (detect_thread.joinable() || is_running) return {};  // the scanner owns the lines
    auto pass = [&](unsigned times) {
        std::vector<bool> closed;
        for (const auto& event : events) {
            closed.push_back(input_gpio_interface->read_data(event->address, times));
        }
        return closed;
    };
    // Each pass covers all switches before the next begins, and both keep the order of `events`,
    // so equal positions belong to the same switch. Readings of closed, open against closed,
    // closed yield just the second address. A switch moved between the passes shows up as well.
    const auto quick = pass(1);
    const auto slow = pass(slower);
    std::vector<uint8_t> differing;
    for (size_t i = 0; i < events.size(); ++i) {
        if (quick[i] != slow[i]) differing.push_back(events[i]->address);
    }
    input_gpio_interface->release_select_lines();
    return differing;
}

void MatrixScanner::detect() {
    utility::name_this_thread(utility::threads::SCANNER);
    const std::string refused = apply_scan_scheduling(options);
    if (!refused.empty()) TILTOR_LOG(log, warning) << "Scanner: " << refused;
    // An ordinary thread's sleeps end up to 50 us late by default (timer slack); a pass should
    // start on time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The flag is looked at once per round, so a pass under way is completed before the thread
    // ends.
    while (is_running) {
        pacer.pass_started(ScanPacer::Clock::now());
        check_inputs();
        sleep_until(pacer.next_deadline(ScanPacer::Clock::now()));
    }
}

void MatrixScanner::check_inputs() {
    for (const auto& event : events) {
        if (input_gpio_interface->read_data(event->address)) {
            event->active();
        } else {
            event->inactive();
        }
    }
}

}  // namespace tiltor_driver::input::detail

/*
 * An atomic flag lets one call through to run both callbacks, on that caller's own thread.
 */
#include "service/ServiceEnd.h"

namespace tiltor_driver::server::service {

ServiceEnd::ServiceEnd(std::function<void(const std::string&)> say,
                       std::function<void()> request_stop)
    : say(std::move(say)), request_stop(std::move(request_stop)) {}

void ServiceEnd::end(const std::string& why) {
    // Set before request_stop runs, so a main thread it wakes already sees ended() as true.
    if (has_ended.exchange(true)) return;
    say("Ending the service with a failure status: " + why +
        "; the safe state follows and the service starts again (heartbeat-stop: serve keeps "
        "it serving)");
    request_stop();
}

}  // namespace tiltor_driver::server::service

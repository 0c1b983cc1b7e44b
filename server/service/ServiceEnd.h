#pragma once
// Ends the service when the machine can no longer be run as it should: a heartbeat stopped for
// good has cut the coils' power, and a game played on without them only hides that. Once told
// why, it says so in the journal and asks the main thread to stop (the termination it waits
// for); the run then ends with a failure status, so systemd drives the safe state and starts
// the server again. Owns no thread; thread-safe.

#include <atomic>
#include <functional>
#include <string>

namespace tiltor_driver::server::service {

class ServiceEnd {
public:
    /// `say` gets the journal line, `request_stop` asks the main thread to stop.
    ServiceEnd(std::function<void(const std::string&)> say, std::function<void()> request_stop);

    /// The first call says why and asks for the stop; later ones do nothing. Any thread.
    void end(const std::string& why);
    /// Whether the run has been ended so: its status must say it failed.
    bool ended() const { return has_ended.load(); }

private:
    const std::function<void(const std::string&)> say;
    const std::function<void()> request_stop;
    std::atomic<bool> has_ended{false};
};

}  // namespace tiltor_driver::server::service

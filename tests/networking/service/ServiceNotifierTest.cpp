// What systemd hears from the server: ready, stopping, and watchdog feedings for as long as the
// scanner completes passes, through a socket standing in for systemd's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "networking/service/ServiceNotifier.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"

using tiltor_driver::networking::service::ServiceNotifier;
using tiltor_test::wait_until;

namespace {

// A datagram socket where NOTIFY_SOCKET points, as systemd's is.
class FakeSystemd {
public:
    explicit FakeSystemd(const std::string& path) {
        descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~FakeSystemd() { close(descriptor); }
    /// Every message received so far, in order; empty when none waits.
    std::vector<std::string> received() {
        std::vector<std::string> messages;
        char buffer[256];
        for (ssize_t n; (n = recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
            messages.emplace_back(buffer, static_cast<size_t>(n));
        return messages;
    }

private:
    int descriptor;
};

size_t count(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

}  // namespace

TEST(ServiceNotifier, TheWatchdogIsFedOnlyWhileTheScannerGoesOn) {
    tiltor_test::TemporaryDirectory directory;
    FakeSystemd systemd(directory.path() + "/notify");
    setenv("WATCHDOG_USEC", "100000", 1);  // fed every 50 ms
    unsetenv("WATCHDOG_PID");
    std::atomic<uint64_t> passes{0};
    std::atomic<int> asked{0};
    std::vector<std::string> heard;
    {
        ServiceNotifier service([&] {
            ++asked;
            return passes.load();
        });
        EXPECT_EQ(service.feeding_interval(), std::chrono::milliseconds(50));
        service.ready();
        // The scanner goes on: feedings come.
        ASSERT_TRUE(wait_until([&] {
            ++passes;
            auto now = systemd.received();
            heard.insert(heard.end(), now.begin(), now.end());
            return count(heard, "WATCHDOG=1") >= 2;
        }));
        EXPECT_EQ(heard.front(), "READY=1");
        // The scanner stands still: once the feeder has looked twice since, no feeding comes.
        const int looked = asked;
        ASSERT_TRUE(wait_until([&] { return asked >= looked + 2; }));
        systemd.received();
        const int quiet_from = asked;
        ASSERT_TRUE(wait_until([&] { return asked >= quiet_from + 3; }));
        EXPECT_EQ(count(systemd.received(), "WATCHDOG=1"), 0u);
        service.stopping();
        EXPECT_EQ(systemd.received(), std::vector<std::string>{"STOPPING=1"});
    }
}

TEST(ServiceNotifier, OutsideAUnitNothingIsSentAndNoThreadRuns) {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ServiceNotifier service([] { return uint64_t{0}; });
    EXPECT_EQ(service.feeding_interval().count(), 0);
    service.ready();
    service.stopping();
}

// What systemd hears from the server: ready, stopping, and watchdog feedings for as long as every
// real-time thread goes on, through a socket standing in for systemd's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "service/ServiceNotifier.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"

using tiltor_driver::server::service::ServiceNotifier;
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

// Each real-time thread in turn stands still while the others go on: the feedings stop, and
// that thread is named once.
TEST(ServiceNotifier, TheWatchdogIsFedOnlyWhileEveryRealTimeThreadGoesOn) {
    const std::vector<std::string> names = {"the scanner", "the I2C bus's owner", "the pulse timer",
                                            "the display refresh"};
    for (size_t still = 0; still < names.size(); ++still) {
        SCOPED_TRACE(names[still]);
        tiltor_test::TemporaryDirectory directory;
        FakeSystemd systemd(directory.path() + "/notify");
        setenv("WATCHDOG_USEC", "100000", 1);  // fed every 50 ms
        unsetenv("WATCHDOG_PID");
        std::vector<std::atomic<uint64_t>> rounds(names.size());
        std::atomic<int> asked{0};
        std::atomic<bool> stalling{false};
        std::vector<ServiceNotifier::Heartbeat> heartbeats;
        for (size_t i = 0; i < names.size(); ++i) {
            heartbeats.push_back({names[i], [&, i] {
                                      if (i == 0) ++asked;
                                      if (!stalling || i != still) ++rounds[i];
                                      return rounds[i].load();
                                  }});
        }
        std::mutex said_mutex;
        std::vector<std::string> said;
        std::vector<std::string> heard;
        {
            ServiceNotifier service(heartbeats, [&](const std::string& line) {
                std::lock_guard<std::mutex> lock(said_mutex);
                said.push_back(line);
            });
            EXPECT_EQ(service.feeding_interval(), std::chrono::milliseconds(50));
            service.ready();
            ASSERT_TRUE(wait_until([&] {  // all go on: feedings come
                auto now = systemd.received();
                heard.insert(heard.end(), now.begin(), now.end());
                return count(heard, "WATCHDOG=1") >= 2;
            }));
            EXPECT_EQ(heard.front(), "READY=1");
            stalling = true;
            // Once the feeder has looked twice since, no feeding comes.
            const int looked = asked;
            ASSERT_TRUE(wait_until([&] { return asked >= looked + 2; }));
            systemd.received();
            const int quiet_from = asked;
            ASSERT_TRUE(wait_until([&] { return asked >= quiet_from + 3; }));
            EXPECT_EQ(count(systemd.received(), "WATCHDOG=1"), 0u);
            service.stopping();
            EXPECT_EQ(systemd.received(), std::vector<std::string>{"STOPPING=1"});
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind(names[still] + " made no progress for 50 ms", 0), 0u) << said[0];
    }
}

TEST(ServiceNotifier, OutsideAUnitNothingIsSentAndNoThreadRuns) {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ServiceNotifier service({{"the scanner", [] { return uint64_t{0}; }}}, nullptr);
    EXPECT_EQ(service.feeding_interval().count(), 0);
    service.ready();
    service.stopping();
}

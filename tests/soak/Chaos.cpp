// The chaos run: the real server on the example machine against the peers that once exhausted
// or stalled it, all at once, for CHAOS_SECONDS (first argument, default 60), while a
// well-behaved game sends a command every few milliseconds. Each attack is bounded in count
// and rate, and goes only to loopback and the local sockets. It fails (status 1) when the
// server's memory or descriptors are not bounded, the game's commands fail or are slow past a
// generous bound, SIGTERM with a panel connection open does not end it within the service's
// stop timeout, or an output is left high; it prints its figures as BENCH lines either way.
#include <Poco/Exception.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "Figures.h"
#include "server/Clients.h"
#include "server/ServerProcess.h"
#include "soak/ServerSample.h"

namespace {

using namespace std::chrono_literals;
using tiltor_soak::sample;
using tiltor_test::ServerProcess;

// The goals, and the bounds that fail the run (generous beside the goals where the figure is a
// time, which a busy machine stretches).
constexpr long RSS_BOUND_MIB = 64;
constexpr long DESCRIPTOR_GROWTH_BOUND = 16;
constexpr double COMMAND_P99_GOAL_MS = 50;
constexpr double COMMAND_P99_BOUND_MS = 250;
constexpr auto STOP_TIMEOUT = 5s;  // the service's TimeoutStopSec

constexpr int SLOW_CONNECTIONS = 20;
constexpr size_t IDLE_CONNECTIONS = 2000;
constexpr int CONNECT_CLOSE_CYCLES = 5000;
constexpr int PANEL_PUSHES = 20;  // more than the panel keeps open

struct Tally {
    std::atomic<long> cut_off_pingers{0};
    std::atomic<long> cycles{0};
    std::atomic<long> slow_closed{0};
    std::atomic<long> idle_opened{0};
    std::atomic<long> hostile{0};
    std::atomic<long> failed_commands{0};
    std::atomic<long> commands_sent_again{0};
};

// A connected socket, or -1; `path` empty means TCP to loopback `port`.
int connect_to(const std::string& path, int port, int receive_buffer = 0) {
    const int fd = socket(path.empty() ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    const timeval second{1, 0};  // no attacker send blocks for long
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    int result;
    if (path.empty()) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Waits `period` or until the run stops (pacing, not synchronisation).
void pace(std::chrono::milliseconds period, const std::atomic<bool>& stop) {
    for (auto left = period; left.count() > 0 && !stop; left -= 10ms)
        std::this_thread::sleep_for(10ms);
}

// Stream clients that ping and never read, one after another: each must be cut off.
void pinging_never_readers(int port, Tally& tally, const std::atomic<bool>& stop) {
    std::string pings;
    for (int i = 0; i < 1000; ++i) pings += R"({"ping":1})";
    while (!stop) {
        const int fd = connect_to("", port, 1024);
        if (fd < 0) {
            pace(100ms, stop);
            continue;
        }
        while (!stop && send_text(fd, pings)) {
        }
        if (!stop) ++tally.cut_off_pingers;
        close(fd);
    }
}

// Connect-and-close cycles on the event stream, then on the command socket.
void connect_close_cycles(const ServerProcess& server, Tally& tally,
                          const std::atomic<bool>& stop) {
    for (int i = 0; i < CONNECT_CLOSE_CYCLES && !stop; ++i) {
        const int fd =
            i % 2 == 0 ? connect_to("", server.port()) : connect_to(server.output_socket(), 0);
        if (fd >= 0) close(fd);
        ++tally.cycles;
    }
}

// Slowloris: requests that send one byte a second and never end; reopened when closed.
void slowloris(const std::string& socket_path, Tally& tally, const std::atomic<bool>& stop) {
    std::vector<int> slow(SLOW_CONNECTIONS, -1);
    while (!stop) {
        for (int& fd : slow) {
            if (fd >= 0 && send_text(fd, "y")) continue;
            if (fd >= 0) {
                close(fd);
                ++tally.slow_closed;
            }
            fd = connect_to(socket_path, 0);
            if (fd >= 0) send_text(fd, "GET /lamps HTTP/1.1\r\nX: ");
        }
        pace(1000ms, stop);
    }
    for (int fd : slow)
        if (fd >= 0) close(fd);
}

// Connections that never send: IDLE_CONNECTIONS open at once, the oldest replaced by a new
// one every few milliseconds.
void idle_flood(const std::string& socket_path, Tally& tally, const std::atomic<bool>& stop) {
    std::deque<int> idle;
    while (!stop) {
        const int fd = connect_to(socket_path, 0);
        if (fd >= 0) {
            idle.push_back(fd);
            ++tally.idle_opened;
        }
        if (idle.size() > IDLE_CONNECTIONS) {
            close(idle.front());
            idle.pop_front();
        }
        if (idle.size() >= IDLE_CONNECTIONS) pace(10ms, stop);
    }
    for (int fd : idle) close(fd);
}

// Requests a thread never sees: wrong versions, huge headers and bodies, not HTTP.
void hostile_requests(const std::string& socket_path, Tally& tally, const std::atomic<bool>& stop) {
    const std::vector<std::string> requests = {
        "GET /lamps X\r\n\r\n",
        "GET /lamps HTTP/9.9\r\nContent-Length: -5\r\n\r\n",
        "POST /lamps HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n",
    };
    for (size_t i = 0; !stop; ++i) {
        const int fd = connect_to(socket_path, 0);
        if (fd >= 0) {
            send_text(fd, requests[i % requests.size()]);
            close(fd);
        }
        ++tally.hostile;
        pace(50ms, stop);
    }
}

// Panel pushes past the limit (never read) and idle panel connections, held for the whole run.
std::vector<int> hold_panel(int port) {
    std::vector<int> held;
    for (int i = 0; i < PANEL_PUSHES; ++i) {
        const int fd = connect_to("", port);
        if (fd < 0) continue;
        send_text(fd, "GET /push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
                          "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        held.push_back(fd);
    }
    for (int i = 0; i < 50; ++i) {
        const int fd = connect_to("", port);
        if (fd >= 0) held.push_back(fd);
    }
    return held;
}

// One game command as a game sends it: a connection the server closed before it read the
// request (one of the oldest of the waiting connections when a flood of new ones came in) is
// tried again on a new one, as the README tells a client to; an answer other than 200, a reply
// that never comes or a command closed unread too often is a failure, said at once.
bool game_command(const ServerProcess& server, const std::string& path, Tally& tally,
                  std::chrono::steady_clock::duration since_start) {
    constexpr int TRIES = 20;
    std::string failure;
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        try {
            const auto reply = tiltor_test::http(server.output_socket(), path, "POST");
            if (reply.status == 200) return true;
            failure = std::to_string(reply.status) + " " + reply.reason;
            break;
        } catch (const Poco::TimeoutException& error) {
            failure = error.displayText();
            break;
        } catch (const Poco::IOException& error) {  // closed unanswered
            failure = error.displayText() + ", " + std::to_string(attempt) + " times";
            if (attempt < TRIES) ++tally.commands_sent_again;
            std::this_thread::sleep_for(5ms);
        } catch (const std::exception& error) {
            failure = error.what();
            break;
        }
    }
    std::printf("chaos: game command %s failed %.1f s in: %s\n", path.c_str(),
                std::chrono::duration<double>(since_start).count(), failure.c_str());
    return false;
}

// The well-behaved game: a lamp on and off, a command every 5 ms; each command's milliseconds,
// by the phase of the run it was sent in.
void game(const ServerProcess& server, std::vector<double> (&milliseconds)[2],
          const std::atomic<int>& phase, Tally& tally, const std::atomic<bool>& stop) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !stop; ++i) {
        auto& times = milliseconds[phase];
        const auto sent = std::chrono::steady_clock::now();
        const bool done = game_command(
            server,
            i % 2 == 0 ? "/lamps/Shoot%20Again/activate" : "/lamps/Shoot%20Again/deactivate", tally,
            sent - start);
        if (!done) ++tally.failed_commands;
        times.push_back(done ? std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - sent)
                                   .count()
                             : 1e9);
        std::this_thread::sleep_for(5ms);
    }
}

void raise_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("chaos: %d s of hostile peers against the example machine\n", seconds);
    raise_descriptor_limit();  // the attackers' own connections
    ServerProcess server;
    server.start_and_wait();
    // The server's own limit as a service has it (systemd's default soft limit).
    const rlimit service_limit{1024, 1024};
    if (prlimit(server.process_id(), RLIMIT_NOFILE, &service_limit, nullptr) != 0) {
        std::printf("chaos: the server keeps its descriptor limit (%s)\n", std::strerror(errno));
    }
    tiltor_soak::probe(server);
    const tiltor_soak::Sample idle = sample(server.process_id());

    Tally tally;
    std::atomic<bool> stop{false}, stop_floods{false};
    std::atomic<int> phase{0};
    std::vector<double> commands[2];
    tiltor_soak::Sample peak;
    auto watch = [&](std::chrono::seconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            const tiltor_soak::Sample now = sample(server.process_id());
            peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
            peak.descriptors = std::max(peak.descriptors, now.descriptors);
            std::this_thread::sleep_for(100ms);
        }
    };
    std::vector<std::thread> attacks;
    attacks.emplace_back(game, std::cref(server), std::ref(commands), std::cref(phase),
                         std::ref(tally), std::cref(stop));
    // First half: slow and idle connections flood the command socket, beside hostile requests.
    std::vector<std::thread> floods;
    floods.emplace_back(slowloris, server.output_socket(), std::ref(tally), std::cref(stop_floods));
    floods.emplace_back(idle_flood, server.output_socket(), std::ref(tally),
                        std::cref(stop_floods));
    floods.emplace_back(hostile_requests, server.output_socket(), std::ref(tally),
                        std::cref(stop_floods));
    watch(std::chrono::seconds(seconds / 2));
    stop_floods = true;
    for (auto& flood : floods) flood.join();
    // Second half: pings never read, connect-and-close cycles, a stalled panel.
    phase = 1;
    const std::vector<int> panel = hold_panel(server.panel_port());
    attacks.emplace_back(pinging_never_readers, server.port(), std::ref(tally), std::cref(stop));
    attacks.emplace_back(connect_close_cycles, std::cref(server), std::ref(tally), std::cref(stop));
    watch(std::chrono::seconds(seconds - seconds / 2));
    stop = true;
    for (auto& attack : attacks) attack.join();
    for (int fd : panel) close(fd);

    // Once the peers have gone, the server lets go of what they held.
    tiltor_soak::Sample after = sample(server.process_id());
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         after.descriptors > idle.descriptors + DESCRIPTOR_GROWTH_BOUND &&
         std::chrono::steady_clock::now() < give_up;
         after = sample(server.process_id())) {
        std::this_thread::sleep_for(100ms);
    }

    // SIGTERM with a panel connection kept alive after its reply, and pushes that never read.
    const std::vector<int> stalled_panel = hold_panel(server.panel_port());
    const int kept = connect_to("", server.panel_port());
    send_text(kept, "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(server.panel_port()) + "\r\nConnection: keep-alive\r\n\r\n");
    char reply[512];
    (void)recv(kept, reply, sizeof reply, 0);
    const auto signalled = std::chrono::steady_clock::now();
    server.signal(SIGTERM);
    const int status = server.wait_for_exit(20s);
    const double exit_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled)
            .count();
    close(kept);
    for (int fd : stalled_panel) close(fd);

    const bench::Summary times = bench::summarize(commands[0]);
    const bench::Summary later = bench::summarize(commands[1]);
    std::vector<std::string> faults;
    if (peak.rss_kib > RSS_BOUND_MIB * 1024) faults.push_back("resident memory over 64 MiB");
    if (after.descriptors > idle.descriptors + DESCRIPTOR_GROWTH_BOUND)
        faults.push_back("descriptors not given back: " + std::to_string(after.descriptors));
    if (tally.failed_commands > 0)
        faults.push_back(std::to_string(tally.failed_commands.load()) + " game commands failed");
    if (std::max(times.p99, later.p99) > COMMAND_P99_BOUND_MS)
        faults.push_back("game commands slow under attack");
    if (tally.cut_off_pingers == 0) faults.push_back("no pinging client was cut off");
    if (status != 0) faults.push_back("SIGTERM ended the server with " + std::to_string(status));
    if (exit_ms > std::chrono::duration<double, std::milli>(STOP_TIMEOUT).count())
        faults.push_back("exit took longer than the stop timeout");
    for (const auto& pin : server.loaded_outputs_left_high())
        faults.push_back("output pin still high after shutdown: " + pin);

    bench::row("attack", std::to_string(seconds) + " s");
    bench::figure("chaos_idle_rss", static_cast<double>(idle.rss_kib) / 1024, "MiB");
    bench::figure("chaos_peak_rss", static_cast<double>(peak.rss_kib) / 1024, "MiB");
    bench::figure("chaos_rss_after", static_cast<double>(after.rss_kib) / 1024, "MiB");
    bench::figure("chaos_idle_descriptors", static_cast<double>(idle.descriptors), "fds");
    bench::figure("chaos_peak_descriptors", static_cast<double>(peak.descriptors), "fds");
    bench::figure("chaos_descriptors_after", static_cast<double>(after.descriptors), "fds");
    bench::figure("chaos_connect_close_cycles", static_cast<double>(tally.cycles), "cycles");
    bench::figure("chaos_pingers_cut_off", static_cast<double>(tally.cut_off_pingers), "clients");
    bench::figure("chaos_slow_requests_closed", static_cast<double>(tally.slow_closed),
                  "connections");
    bench::figure("chaos_idle_connections_opened", static_cast<double>(tally.idle_opened),
                  "connections");
    bench::figure("chaos_hostile_requests", static_cast<double>(tally.hostile), "requests");
    bench::figure("chaos_game_commands",
                  static_cast<double>(commands[0].size() + commands[1].size()), "commands");
    bench::figure("chaos_game_command_median_slow_and_idle", times.median, "ms");
    bench::figure("chaos_game_command_p99_slow_and_idle", times.p99, "ms");
    bench::figure("chaos_game_command_p99_goal", COMMAND_P99_GOAL_MS, "ms");
    bench::figure("chaos_game_command_median_pings_cycles_panel", later.median, "ms");
    bench::figure("chaos_game_command_p99_pings_cycles_panel", later.p99, "ms");
    bench::figure("chaos_game_commands_sent_again", static_cast<double>(tally.commands_sent_again),
                  "commands");
    bench::figure("chaos_exit_after_sigterm", exit_ms, "ms");
    bench::figure("chaos_errors", static_cast<double>(faults.size()), "errors");
    for (const auto& fault : faults) std::fprintf(stderr, "chaos: FAULT: %s\n", fault.c_str());
    if (!faults.empty()) {
        const std::string output = server.output();
        std::fprintf(stderr, "server output (end):\n%s\n",
                     output.substr(output.size() > 4000 ? output.size() - 4000 : 0).c_str());
        return 1;
    }
    std::printf("chaos: passed\n");
    return 0;
}

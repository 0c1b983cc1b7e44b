// The soak: the real server on the example machine under every kind of load at once, for
// SOAK_SECONDS (first argument, default 600). It fails (status 1) when the server stops
// answering, refuses a command, switches a bus off (no bus fault is injected), loses or
// reorders an event for a client that reads, grows past its bounds, or does not end cleanly
// on SIGTERM; it prints its figures as BENCH lines either way.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Figures.h"
#include "server/Clients.h"
#include "server/ServerProcess.h"
#include "soak/EventOrder.h"
#include "soak/Load.h"
#include "soak/ServerSample.h"

namespace {

using namespace std::chrono_literals;
using namespace tiltor_soak;
using tiltor_test::ServerProcess;
using tiltor_test::StreamClient;

// Bounds the server must stay within: generous beside what it needs (about 12 MiB and 46
// threads here), tight enough to catch a leak of connections, threads or queued events.
constexpr long RSS_BOUND_MIB = 64;
constexpr long THREAD_BOUND = 100;
constexpr int READING_CLIENTS = 4;
constexpr int COMMAND_CLIENTS = 8;
constexpr int CHURNING_CLIENTS = 8;
// Pressed throughout the load by a thread of its own and kept out of the verified switches, since
// nobody counts how many events it should give.
const std::string CHATTERING_SWITCH = "Spinner";
// Pressed once before the load begins, so every reading client starts recording from the same
// event.
const std::string MARKER_SWITCH = "Start Button";

// A client that reads everything, from the marker press on, until it has been quiet a while
// after `stop`.
void read_events(StreamClient& client, std::vector<Received>& received, Counters& counters,
                 const std::atomic<bool>& stop) {
    // Whatever arrives before the marker is passed over, including events of the chattering switch
    // left from subscribing. On a timeout `received` stays empty and the failure is counted.
    if (!client.wait_for(MARKER_SWITCH, 20s)) {
        counters.fail("a reading client never saw the marker press");
        return;
    }
    for (;;) {
        auto text = client.next(1s);
        if (!text) {
            // `stop` is looked at only when a wait of one second brings nothing, so events still
            // queued when it is set are recorded before the thread ends.
            if (stop) return;
            continue;
        }
        const auto event = nlohmann::json::parse(*text);
        received.push_back({event.at("name").get<std::string>(), event.at("priority").get<int>()});
    }
}

// A load thread that throws (a server that stopped answering) fails the soak, which goes on to
// its report rather than ending without one.
template <typename Load, typename... Arguments>
std::thread load_thread(Counters& counters, Load load, Arguments... arguments) {
    return std::thread([&counters, load, arguments...] {
        try {
            load(arguments...);
        } catch (const std::exception& error) {
            counters.fail(std::string("a load thread ended: ") + error.what());
        }
    });
}

// A bus's owner says so in one line when it switches the bus off.
std::vector<std::string> bus_faults(const std::string& output) {
    std::vector<std::string> said;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("every output of the bus switched off") != std::string::npos)
            said.push_back("the server switched a bus off: " + line);
    }
    return said;
}

// The line that explains a fault may have come long before the end: the whole output is kept
// in a file, and every line of it but the command log's is printed, then the end.
void report_output(const std::string& output) {
    const auto kept = std::filesystem::temp_directory_path() /
                      ("tiltor-soak-server-" + std::to_string(getpid()) + ".out");
    std::ofstream(kept) << output;
    std::fprintf(stderr, "server output (whole in %s), but its INFO lines:\n", kept.c_str());
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[INFO]") == std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fprintf(stderr, "server output (end):\n%s\n",
                 output.substr(output.size() > 4000 ? output.size() - 4000 : 0).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("soak: %d s on the example machine\n", seconds);
    ServerProcess server;
    server.start_and_wait();
    Counters counters;
    const auto switches = example_switches();
    auto address_of = [&](const std::string& name) {
        for (const auto& each : switches)
            if (each.name == name) return each.address;
        return -1;
    };

    // The reading clients, all registered before the marker press from which they record.
    std::vector<std::unique_ptr<StreamClient>> readers;
    for (int i = 0; i < READING_CLIENTS; ++i) {
        readers.push_back(std::make_unique<StreamClient>(server.port()));
        if (!tiltor_test::subscribe(*readers.back(), server.simulation_socket(),
                                    address_of(CHATTERING_SWITCH), CHATTERING_SWITCH)) {
            std::fprintf(stderr, "soak: reading client %d was never registered\n%s\n", i,
                         server.output().c_str());
            return 1;
        }
    }
    std::atomic<bool> stop_reading{false}, stop{false};
    std::vector<std::vector<Received>> received(READING_CLIENTS);
    std::vector<std::thread> reading;
    for (int i = 0; i < READING_CLIENTS; ++i) {
        reading.emplace_back(read_events, std::ref(*readers[i]), std::ref(received[i]),
                             std::ref(counters), std::cref(stop_reading));
    }
    tiltor_test::set_switch(server.simulation_socket(), address_of(MARKER_SWITCH), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(longest_bounce_milliseconds() + 50));
    tiltor_test::set_switch(server.simulation_socket(), address_of(MARKER_SWITCH), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(longest_bounce_milliseconds() + 50));

    const int never_reading = tiltor_test::never_reading_client(server.port());
    std::vector<Switch> verified;
    for (const auto& each : switches)
        if (each.name != CHATTERING_SWITCH) verified.push_back(each);
    std::vector<Round> rounds;
    std::vector<std::thread> load;
    load.push_back(load_thread(counters, verified_rounds, server.simulation_socket(),
                               server.output_socket(), std::cref(verified), std::ref(rounds),
                               std::ref(counters), std::cref(stop)));
    load.push_back(load_thread(counters, chatter, server.simulation_socket(),
                               address_of(CHATTERING_SWITCH), std::ref(counters), std::cref(stop)));
    for (int i = 0; i < COMMAND_CLIENTS; ++i) {
        load.push_back(load_thread(counters, commands, server.output_socket(), i * 5,
                                   std::ref(counters), std::cref(stop)));
    }
    for (int i = 0; i < CHURNING_CLIENTS; ++i) {
        load.push_back(load_thread(counters, churning_clients, server.port(), 100 + i,
                                   std::ref(counters), std::cref(stop)));
    }
    load.push_back(load_thread(counters, hostile_requests, server.output_socket(),
                               std::ref(counters), std::cref(stop)));

    // Watch the server while the load runs.
    Sample peak;
    double slowest_probe = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const Sample now = sample(server.process_id());
        peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
        peak.threads = std::max(peak.threads, now.threads);
        slowest_probe = std::max(slowest_probe, probe(server));
        std::this_thread::sleep_for(250ms);
    }
    stop = true;
    for (auto& thread : load) thread.join();
    stop_reading = true;
    for (auto& thread : reading) thread.join();

    // The server, once the load is gone: alive and quick, then a clean end.
    double final_probe = 1e9;
    for (int i = 0; i < 5; ++i) final_probe = std::min(final_probe, probe(server));
    close(never_reading);
    server.signal(SIGTERM);
    const int status = server.wait_for_exit(20s);

    std::vector<std::string> faults = counters.failure_texts;
    if (counters.failures > static_cast<long>(faults.size())) {
        faults.push_back(std::to_string(counters.failures) + " failures in all");
    }
    for (const auto& fault : check_events(received, rounds, CHATTERING_SWITCH))
        faults.push_back(fault);
    if (final_probe > 100)
        faults.push_back("a command took " + std::to_string(final_probe) + " ms");
    if (peak.rss_kib > RSS_BOUND_MIB * 1024) faults.push_back("resident memory over bound");
    if (peak.threads > THREAD_BOUND) faults.push_back("thread count over bound");
    if (status != 0) faults.push_back("SIGTERM ended the server with " + std::to_string(status));
    for (const auto& said : bus_faults(server.output())) faults.push_back(said);
    for (const auto& pin : server.loaded_outputs_left_high())
        faults.push_back("output pin still high after shutdown: " + pin);

    bench::figure("soak_seconds", seconds, "s");
    bench::figure("soak_events_per_reading_client",
                  static_cast<double>(received.empty() ? 0 : received[0].size()), "events");
    bench::figure("soak_verified_rounds", static_cast<double>(rounds.size()), "rounds");
    bench::figure("soak_commands", static_cast<double>(counters.commands), "commands");
    bench::figure("soak_refused_after_bus_fault",
                  static_cast<double>(counters.refused_after_bus_fault), "commands");
    bench::figure("soak_refused_commands", static_cast<double>(counters.refused_commands),
                  "commands");
    bench::figure("soak_stream_connections", static_cast<double>(counters.stream_connections),
                  "connections");
    bench::figure("soak_hostile_requests", static_cast<double>(counters.hostile_requests),
                  "requests");
    bench::figure("soak_errors", static_cast<double>(faults.size()), "errors");
    bench::figure("soak_peak_rss", static_cast<double>(peak.rss_kib) / 1024, "MiB");
    bench::figure("soak_peak_threads", static_cast<double>(peak.threads), "threads");
    bench::figure("soak_slowest_probe_under_load", slowest_probe, "ms");
    bench::figure("soak_final_probe", final_probe, "ms");
    for (const auto& fault : faults) std::fprintf(stderr, "soak: FAULT: %s\n", fault.c_str());
    if (!faults.empty()) {
        report_output(server.output());
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}

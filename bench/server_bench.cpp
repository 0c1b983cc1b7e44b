// End-to-end figures of tiltor_server on the example machine (simulated board, release build):
//  - switch to client: from asking the simulation to close a switch until the last of 1, 10 or
//    50 stream clients has read the event's whole JSON text;
//  - command to pin: /lamps/<name>/activate over the Unix socket until the reply is read (the
//    pin is written before the reply is sent), sequential and with 8 clients, beside a minimal
//    responder on a Unix socket that only answers 200;
//  - switch closure -> coil pin high, through an enabled switch rule and through the round trip
//    a game makes (read the event, send the trigger), both on the server's own clock;
//  - memory and threads of the server, idle and with 50 clients after 1000 and 10000 events.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Figures.h"
#include "networking/Clients.h"
#include "networking/ServerProcess.h"

using namespace tiltor_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// 64 switches without bounce time, so that the bench is not paced by debouncing.
std::string bench_matrix() {
    std::string text = R"({"global_bounce_time": 0, "input_matrix": [)";
    for (int address = 0; address < 64; ++address) {
        text += (address ? "," : "") + std::string(R"({"name": "s)") + std::to_string(address) +
                R"(", "address": )" + std::to_string(address) + R"(, "priority": 1})";
    }
    return text + "]}";
}

// The example's coils with short pulses and rests, so the rule figures take seconds, not minutes.
std::string bench_solenoids(const ServerProcess& server) {
    std::ifstream file(server.directory() + "/solenoid_config.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string document = text.str();
    const std::string pulse = R"("deactivation_time_milliseconds": 40,)";
    document.replace(document.find(pulse), pulse.size(),
                     R"("deactivation_time_milliseconds": 10, "recycle_time_milliseconds": 10,)");
    return document;
}

void switch_to_client(ServerProcess& server, int client_count, int closures,
                      const std::string& name_of_figure = "") {
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<StreamClient>(server.port()));
        if (!subscribe(*clients.back(), server.simulation_socket(), 63, "s63")) {
            std::fprintf(stderr, "client %d never subscribed\n", i);
            return;
        }
    }
    std::this_thread::sleep_for(50ms);
    for (auto& client : clients) {
        while (client->next(5ms)) continue;  // drain the subscription presses
    }
    std::vector<double> latencies;
    for (int i = 0; i < closures; ++i) {
        const int address = i % 60;
        const std::string name = "s" + std::to_string(address);
        const auto start = Clock::now();
        set_switch(server.simulation_socket(), address, true);
        bool all = true;
        for (auto& client : clients) all = client->wait_for(name, 2s).has_value() && all;
        if (all) latencies.push_back(microseconds_since(start));
        std::this_thread::sleep_for(1ms);  // let a later scan confirm the press
        set_switch(server.simulation_socket(), address, false);
    }
    const std::string figure = name_of_figure.empty()
                                   ? "switch_to_client_" + std::to_string(client_count)
                                   : name_of_figure;
    bench::latency(figure, "switch -> last of " + std::to_string(client_count) + " client(s)",
                   latencies);
}

struct Load {
    std::vector<double> latencies;
    double per_second;
};

Load command_load(const std::string& socket, const std::string& path, int threads, int each) {
    std::vector<std::vector<double>> samples(threads);
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                const auto sent = Clock::now();
                http(socket, path);
                samples[t].push_back(microseconds_since(sent));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const double seconds = microseconds_since(start) / 1e6;
    Load load{{}, threads * each / seconds};
    for (auto& s : samples) load.latencies.insert(load.latencies.end(), s.begin(), s.end());
    return load;
}

class OkHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& r) override {
        r.send();
    }
};
class OkFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
        return new OkHandler;
    }
};

void command_to_pin(ServerProcess& server) {
    const std::string responder_socket = server.directory() + "/S.responder";
    Poco::Net::HTTPServer responder(
        new OkFactory, Poco::Net::ServerSocket(Poco::Net::SocketAddress(responder_socket)),
        new Poco::Net::HTTPServerParams);
    responder.start();
    const std::string path = "/lamps/Tilt/activate";
    Load sequential = command_load(server.output_socket(), path, 1, 3000);
    bench::latency("command_to_reply_sequential", "command -> reply, sequential",
                   sequential.latencies);
    Load minimal = command_load(responder_socket, path, 1, 3000);
    bench::latency("minimal_responder_sequential", "minimal responder, sequential",
                   minimal.latencies);

    Load parallel = command_load(server.output_socket(), path, 8, 1000);
    Load minimal_parallel = command_load(responder_socket, path, 8, 1000);
    char text[128];
    std::snprintf(text, sizeof text, "%.0f/s  (minimal responder %.0f/s, ratio %.2f, goal >= 0.8)",
                  parallel.per_second, minimal_parallel.per_second,
                  parallel.per_second / minimal_parallel.per_second);
    bench::row("commands with 8 clients", text);
    bench::figure("commands_8_clients", parallel.per_second, "per_s");
    bench::figure("minimal_responder_8_clients", minimal_parallel.per_second, "per_s");
    bench::figure("commands_8_clients_ratio", parallel.per_second / minimal_parallel.per_second,
                  "x");
    responder.stop();
}

std::string status_value(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            std::string value;
            fields >> value;
            return value;
        }
    }
    return "0";
}

void memory(ServerProcess& server, int pid, const std::string& when) {
    const double rss = std::stod(status_value(pid, "VmRSS")) / 1024;
    const double peak = std::stod(status_value(pid, "VmHWM")) / 1024;
    const int threads = std::stoi(status_value(pid, "Threads"));
    char text[128];
    std::snprintf(text, sizeof text, "resident %.1f MB, peak %.1f MB, %d threads", rss, peak,
                  threads);
    bench::row("memory, " + when, text);
    std::string name = when;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    bench::figure("rss_" + name, rss, "MB");
    bench::figure("peak_rss_" + name, peak, "MB");
    bench::figure("threads_" + name, threads, "threads");
    (void)server;
}

// Keeps 50 clients reading, beside one that never reads, while switches close and open in
// bursts.
void memory_under_load(ServerProcess& server, int pid) {
    constexpr int CLIENTS = 50;
    const int stuck = never_reading_client(server.port());
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<StreamClient>(server.port()));
        subscribe(*clients.back(), server.simulation_socket(), 63, "s63");
    }
    std::atomic<bool> reading{true};
    std::atomic<long> received{0};
    std::thread reader([&] {
        while (reading) {
            for (auto& client : clients) {
                while (client->next(0ms)) ++received;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    long events = 0;
    auto burst_until = [&](long target) {
        while (events < target) {
            for (int address = 0; address < 60; ++address) {
                set_switch(server.simulation_socket(), address, true);
            }
            std::this_thread::sleep_for(2ms);
            for (int address = 0; address < 60; ++address) {
                set_switch(server.simulation_socket(), address, false);
            }
            std::this_thread::sleep_for(2ms);
            events += 60;
        }
        // Until the clients have read everything (nothing new for 200 ms).
        for (long seen = -1; seen != received;) {
            seen = received;
            std::this_thread::sleep_for(200ms);
        }
    };
    burst_until(1000);
    memory(server, pid, "50 clients after 1000 events");
    burst_until(10000);
    memory(server, pid, "50 clients after 10000 events");
    burst_until(20000);
    memory(server, pid, "50 clients after 20000 events");
    burst_until(100000);  // growth that goes on would show here
    memory(server, pid, "50 clients after 100000 events");
    reading = false;
    reader.join();
    close(stuck);
}

// The switches and coils of the rule figures: s8 fires Left Slingshot (pin 66) by a rule, s9
// makes the bench trigger Right Slingshot (pin 67) as a game would.
const std::string BENCH_RULES =
    R"({"rules": [{"name": "bench", "switch": "s8", "pulse": "Left Slingshot", "enabled": true}]})";

int64_t nanoseconds_at(const std::string& socket, const std::string& path, const char* key) {
    return nlohmann::json::parse(http(socket, path).body).at(key).get<int64_t>();
}

// From the switch's closure to its coil's rising edge, as the simulated board stamped both.
std::vector<double> closure_to_coil(ServerProcess& server, int address, int coil_pin, int samples,
                                    const std::function<void()>& react) {
    const std::string sim = server.simulation_socket();
    const std::string pin = "/pins/" + std::to_string(coil_pin);
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        const int64_t before = nanoseconds_at(sim, pin, "rose_ns");
        set_switch(sim, address, true);
        react();
        int64_t rose = before;
        const auto deadline = Clock::now() + 2s;
        while (rose == before && Clock::now() < deadline)
            rose = nanoseconds_at(sim, pin, "rose_ns");
        const int64_t closed =
            nanoseconds_at(sim, "/switches/" + std::to_string(address), "changed_ns");
        if (rose != before) latencies.push_back((rose - closed) / 1000.0);
        set_switch(sim, address, false);
        std::this_thread::sleep_for(30ms);  // the coil's pulse and rest (10 ms each here)
    }
    return latencies;
}

void rule_versus_round_trip(ServerProcess& server) {
    constexpr int SAMPLES = 300;
    const auto rule = closure_to_coil(server, 8, 66, SAMPLES, [] {});
    StreamClient game(server.port());
    subscribe(game, server.simulation_socket(), 63, "s63");
    while (game.next(5ms)) continue;
    const auto round_trip = closure_to_coil(server, 9, 67, SAMPLES, [&] {
        if (game.wait_for("s9", 2s))
            http(server.output_socket(), "/solenoids/Right%20Slingshot/trigger");
    });
    bench::latency("rule_to_coil", "switch -> coil through a rule", rule);
    bench::latency("round_trip_to_coil", "switch -> coil through a game's round trip", round_trip);
    const double ratio = bench::summarize(round_trip).p99 / bench::summarize(rule).p99;
    char text[96];
    std::snprintf(text, sizeof text, "%.1f x faster at p99 (goal >= 5, rule p99 <= 200 us)", ratio);
    bench::row("rule against round trip", text);
    bench::figure("rule_speedup_ratio", ratio, "x");
}

int server_pid(ServerProcess& server) {
    std::ifstream pid_file(server.directory() + "/server.pid");
    int pid = 0;
    pid_file >> pid;
    return pid;
}

// The server's CPU time over two idle seconds, as a share of one core: the scanner's share.
double idle_cpu_share(int pid) {
    auto cpu_seconds = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14 || index == 15) ticks += std::stol(field);  // utime, stime
        }
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    const double before = cpu_seconds();
    std::this_thread::sleep_for(2s);
    return (cpu_seconds() - before) / 2.0;
}

// What pacing the scanner costs and saves: CPU share and switch -> client at 0, 100, 1000 us.
void scan_pacing() {
    for (int interval : {0, 100, 1000}) {
        ServerProcess server;
        server.write_file("matrix_config.json", bench_matrix());
        server.write_file("rule_config.json", BENCH_RULES);
        server.start_and_wait({"--pidfile=" + server.directory() + "/server.pid",
                               "--scan-interval-microseconds=" + std::to_string(interval)});
        const std::string tag = "scan_interval_" + std::to_string(interval) + "us";
        const double share = idle_cpu_share(server_pid(server));
        char text[96];
        std::snprintf(text, sizeof text, "%.0f %% of a core", share * 100);
        bench::row("scanner CPU, interval " + std::to_string(interval) + " us", text);
        bench::figure(tag + "_cpu_share", share * 100, "percent");
        switch_to_client(server, 1, 300, tag + "_switch_to_client");
        server.signal(SIGTERM);
        server.wait_for_exit();
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ServerProcess server;
    server.write_file("matrix_config.json", bench_matrix());
    server.write_file("rule_config.json", BENCH_RULES);
    server.write_file("solenoid_config.json", bench_solenoids(server));
    server.start_and_wait({"--pidfile=" + server.directory() + "/server.pid"});
    const int pid = server_pid(server);
    std::printf("Server end to end (example machine, simulated board; release build)\n");
    memory(server, pid, "idle");
    for (int clients : {1, 10, 50}) switch_to_client(server, clients, 1000);
    std::vector<double> round_trips;
    for (int i = 0; i < 500; ++i) {
        const auto start = Clock::now();
        set_switch(server.simulation_socket(), 61, i % 2 == 0);
        round_trips.push_back(microseconds_since(start));
    }
    bench::latency("simulation_request", "(included above: the simulation request)", round_trips);
    command_to_pin(server);
    rule_versus_round_trip(server);
    memory_under_load(server, pid);
    server.signal(SIGTERM);
    server.wait_for_exit();
    scan_pacing();
    return 0;
}

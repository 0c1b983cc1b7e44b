// End-to-end figures of tiltor_server on the example machine (simulated board, release build;
// bounce times 0 so that presses can follow each other quickly):
//  - switch to client: from the switch's change, as the simulated board stamped it on the
//    monotonic clock, until the last of 1, 10, 50 or 200 stream clients has read the event's
//    whole JSON text (CLOCK_MONOTONIC), alone and under a game's load (a busy process at
//    ordinary priority on every CPU it may use); the server's threads with 1 and with 200 clients;
//  - the scanner's CPU share at the default period, and at 250, 500 and 1000 us beside the
//    switch -> client latency they give;
//  - command to pin: /lamps/<name>/activate over the Unix socket until the reply is read (the
//    pin is written before the reply is sent), sequential and with 8 clients, beside a minimal
//    responder on a Unix socket that only answers 200;
//  - switch closure -> coil pin high, through an enabled switch rule and through the round trip
//    a game makes (read the event, send the trigger), both on the server's own clock;
//  - LISY (MPF): a "changed switches" round trip, and a switch change until a client polling
//    as fast as it can has it;
//  - memory and threads of the server (64 switches), idle and with 50 clients after 1000 to
//    100000 events.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/wait.h>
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

#include "Load.h"
#include "ServerProbes.h"

using namespace tiltor_test;
using namespace bench;

namespace {

// 64 switches without bounce time, so that the bench is not paced by debouncing.
std::string bench_matrix() {
    std::string text = R"({"global_bounce_time": 0, "input_matrix": [)";
    for (int address = 0; address < 64; ++address) {
        text += (address ? "," : "") + std::string(R"({"name": "s)") + std::to_string(address) +
                R"(", "address": )" + std::to_string(address) + R"(, "priority": 1})";
    }
    return text + "]}";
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
        clients.back()->ping();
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

// The switches and coils of the rule figures: the left slingshot's switch (8) fires its coil
// (pin 66) by a rule, the right one's (9) makes the bench trigger its coil (pin 67) as a game
// would.
const std::string BENCH_RULES = R"({"rules": [{"name": "bench", "switch": "Left Slingshot",
    "pulse": "Left Slingshot", "enabled": true}]})";

void rule_versus_round_trip(ServerProcess& server) {
    constexpr int SAMPLES = 300;
    const auto rule = closure_to_coil(server, 8, 66, SAMPLES, [] {});
    StreamClient game(server.port());
    game.ping();
    const auto round_trip = closure_to_coil(server, 9, 67, SAMPLES, [&] {
        if (game.wait_for("Right Slingshot", 2s))
            http(server.output_socket(), "/solenoids/Right%20Slingshot/trigger");
    });
    bench::latency("rule_to_coil", "switch -> coil through a rule", rule);
    bench::latency("round_trip_to_coil", "switch -> coil through a game's round trip", round_trip);
    const double ratio = bench::summarize(round_trip).p99 / bench::summarize(rule).p99;
    char text[96];
    std::snprintf(text, sizeof text, "%.1f x faster at p99", ratio);
    bench::row("rule against round trip", text);
    bench::figure("rule_speedup_ratio", ratio, "x");
    bench::GameLoad load;
    bench::latency("rule_to_coil_game_load", "switch -> coil through a rule, game load",
                   closure_to_coil(server, 8, 66, SAMPLES, [] {}));
}

// MPF's side of LISY: one "changed switches" request and its answer, and a switch change on
// the board until a client polling as fast as it can has it.
void lisy(ServerProcess& server, const std::vector<Switch>& switches) {
    Poco::Net::StreamSocket client;
    client.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.lisy_port())));
    client.setNoDelay(true);
    auto poll = [&] {
        const char request = 0x29;
        client.sendBytes(&request, 1);
        char answer = 0;
        client.receiveBytes(&answer, 1);
        return static_cast<uint8_t>(answer);
    };
    std::vector<double> polls;
    for (int i = 0; i < 5000; ++i) {
        const auto sent = Clock::now();
        poll();
        polls.push_back(microseconds_since(sent));
    }
    bench::latency("lisy_changed_switches", "LISY changed switches, request -> answer", polls);
    const std::string sim = server.simulation_socket();
    std::vector<double> latencies;
    for (int i = 0; i < 500; ++i) {
        const Switch& press = switches[i % switches.size()];
        for (const bool closed : {true, false}) {
            set_switch(sim, press.address, closed);
            const uint8_t wanted = static_cast<uint8_t>(press.address | (closed ? 0x80 : 0));
            const auto deadline = Clock::now() + 2s;
            while (poll() != wanted && Clock::now() < deadline) {
            }
            const int64_t arrived = monotonic_ns();
            const int64_t changed =
                nanoseconds_at(sim, "/switches/" + std::to_string(press.address), "changed_ns");
            if (closed) latencies.push_back((arrived - changed) / 1000.0);
        }
    }
    bench::latency("lisy_switch_to_poll", "switch -> a LISY client polling", latencies);
}

// An example machine's server: bounce times 0, the bench's rule, short coil pulses.
void start_example(ServerProcess& server, const nlohmann::json& matrix,
                   const std::vector<std::string>& arguments = {}) {
    server.write_file("matrix_config.json", matrix.dump());
    server.write_file("rule_config.json", BENCH_RULES);
    server.write_file("solenoid_config.json", bench_solenoids(server));
    server.start_and_wait(arguments);
}

// What the scan period costs and gives: the scanner's CPU share (the idle server's) and the
// switch -> client latency at 250, 500 and 1000 us.
void scan_periods(const nlohmann::json& matrix, const std::vector<Switch>& switches) {
    for (int period : {250, 500, 1000}) {
        ServerProcess server;
        start_example(server, matrix, {"--scan-period-microseconds=" + std::to_string(period)});
        const std::string tag = "scan_period_" + std::to_string(period) + "us";
        const double share = idle_cpu_shares(server.process_id()).first;
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %% of a core", share * 100);
        bench::row("scanner CPU, a pass every " + std::to_string(period) + " us", text);
        bench::figure(tag + "_cpu_share", share * 100, "percent");
        switch_to_client(server, switches, 1, 500, tag + "_switch_to_client_1");
        server.signal(SIGTERM);
        server.wait_for_exit();
    }
}

// The example machine on the Pi 4's cost model, I2C at 100 and at 400 kHz, its displays
// refreshing full scores: the scanner's CPU share, switch -> client and switch -> coil through
// the slingshot's rule (the coil on an expander).
void pi4_figures(const nlohmann::json& matrix, const std::vector<Switch>& switches) {
    const std::pair<const char*, const char*> models[] = {{"pi4", "pi4_100khz"},
                                                          {"pi4,i2c=400", "pi4_400khz"}};
    for (const auto& [costs, tag] : models) {
        ServerProcess server;
        start_example(server, matrix, {std::string("--board-costs=") + costs});
        for (int display = 1; display <= 5; ++display)
            http(server.output_socket(),
                 "/displays/" + std::to_string(display) + "/write_score/99999999");
        const std::string name(tag);
        if (name == "pi4_100khz") {
            const double share = idle_cpu_shares(server.process_id()).first;
            char text[96];
            std::snprintf(text, sizeof text, "%.1f %% of a core (goal <= 15)", share * 100);
            bench::row(name + ": scanner CPU", text);
            bench::figure(name + "_scanner_cpu_share", share * 100, "percent");
            switch_to_client(server, switches, 1, 1000, name + "_switch_to_client_1");
        }
        bench::latency(name + "_rule_to_coil", name + ": switch -> coil through a rule",
                       closure_to_coil(server, 8, 66, 300, [] {}));
        server.signal(SIGTERM);
        server.wait_for_exit();
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    nlohmann::json matrix;
    const auto switches = machine_switches(TILTOR_EXAMPLES_DIR, matrix);
    std::printf("Server end to end (example machine, simulated board; release build)\n");
    {
        ServerProcess server;
        start_example(server, matrix);
        const auto [scanner, whole] = idle_cpu_shares(server.process_id());
        char text[128];
        std::snprintf(text, sizeof text, "%.1f %% of a core (goal <= 5); the idle server %.1f %%",
                      scanner * 100, whole * 100);
        bench::row("scanner CPU, default period", text);
        bench::figure("scanner_cpu_share", scanner * 100, "percent");
        bench::figure("server_idle_cpu_share", whole * 100, "percent");
        switch_to_client(server, switches, 1, 2000, "switch_to_client_1", "threads_1_client");
        switch_to_client(server, switches, 10, 1000, "switch_to_client_10");
        switch_to_client(server, switches, 50, 500, "switch_to_client_50");
        switch_to_client(server, switches, 200, 300, "switch_to_client_200", "threads_200_clients");
        {
            bench::GameLoad load;
            switch_to_client(server, switches, 1, 1000, "switch_to_client_1_game_load");
        }
        command_to_pin(server);
        rule_versus_round_trip(server);
        lisy(server, switches);
        server.signal(SIGTERM);
        server.wait_for_exit();
    }
    {
        std::printf("Memory with 64 switches and 50 clients\n");
        ServerProcess server;
        server.write_file("matrix_config.json", bench_matrix());
        server.write_file("rule_config.json", R"({"rules": []})");
        server.start_and_wait();
        memory(server, server.process_id(), "idle");
        memory_under_load(server, server.process_id());
        server.signal(SIGTERM);
        server.wait_for_exit();
    }
    scan_periods(matrix, switches);
    std::printf("The example machine on the Pi 4's cost model, displays refreshing\n");
    pi4_figures(matrix, switches);
    return 0;
}

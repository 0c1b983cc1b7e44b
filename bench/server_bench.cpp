// End-to-end figures of tiltor_server on the example machine (simulated board, release build;
// bounce times 0 so that presses can follow each other quickly):
//  - switch to client: from the switch's change, as the simulated board stamped it on the
//    monotonic clock, until the last of 1, 10, 50 or 200 stream clients has read the event's
//    whole JSON text (CLOCK_MONOTONIC), alone and under a game's load (a busy process at
//    ordinary priority on every core); the server's threads with 1 and with 200 clients;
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

#include "Figures.h"
#include "Load.h"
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

struct Switch {
    int address;
    std::string name;
};

// The example machine's switches, its matrix without bounce times.
std::vector<Switch> example_switches(nlohmann::json& matrix) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/matrix_config.json");
    matrix = nlohmann::json::parse(file);
    matrix["global_bounce_time"] = 0;
    std::vector<Switch> switches;
    for (auto& entry : matrix.at("input_matrix")) {
        entry.erase("bounce_time");
        switches.push_back({entry.at("address"), entry.at("name")});
    }
    return switches;
}

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Clock::now().time_since_epoch())  // steady_clock is CLOCK_MONOTONIC here
        .count();
}

int64_t nanoseconds_at(const std::string& socket, const std::string& path, const char* key) {
    return nlohmann::json::parse(http(socket, path).body).at(key).get<int64_t>();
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

// `closures` switch changes, each until the last client has read it; `threads_figure` names
// the figure of the server's threads once they are done.
void switch_to_client(ServerProcess& server, const std::vector<Switch>& switches, int client_count,
                      int closures, const std::string& figure,
                      const std::string& threads_figure = "") {
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<StreamClient>(server.port()));
        if (!clients.back()->ping()) {
            std::fprintf(stderr, "client %d was never registered\n", i);
            return;
        }
    }
    const std::string sim = server.simulation_socket();
    std::vector<double> latencies;
    for (int i = 0; i < closures; ++i) {
        const Switch& press = switches[i % switches.size()];
        set_switch(sim, press.address, true);
        bool all = true;
        for (auto& client : clients) all = client->wait_for(press.name, 2s).has_value() && all;
        const int64_t arrived = monotonic_ns();
        const int64_t changed =
            nanoseconds_at(sim, "/switches/" + std::to_string(press.address), "changed_ns");
        if (all) latencies.push_back((arrived - changed) / 1000.0);
        set_switch(sim, press.address, false);
    }
    bench::latency(figure, figure, latencies);
    if (!threads_figure.empty()) {  // after the presses: the HTTP pools have what they need
        bench::figure(threads_figure, std::stoi(status_value(server.process_id(), "Threads")),
                      "threads");
    }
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

// The fields of a /proc stat file after the command name (field 3 onwards).
std::vector<std::string> stat_fields(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> all{"pid", "comm"};
    for (std::string field; fields >> field;) all.push_back(field);
    return all;
}

double cpu_seconds(const std::string& stat_path) {
    const auto fields = stat_fields(stat_path);  // utime and stime are fields 14 and 15
    return static_cast<double>(std::stol(fields[13]) + std::stol(fields[14])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The scanner's thread, by its name; the whole process when there is none.
std::string scanner_stat(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "tiltor-scan") return (task.path() / "stat").string();
    }
    return "/proc/" + std::to_string(pid) + "/stat";
}

// CPU time over two idle seconds as a share of one core: the scanner's and the whole server's.
std::pair<double, double> idle_cpu_shares(int pid) {
    const std::string scanner = scanner_stat(pid),
                      server = "/proc/" + std::to_string(pid) + "/stat";
    const double scanner_before = cpu_seconds(scanner), server_before = cpu_seconds(server);
    std::this_thread::sleep_for(2s);
    return {(cpu_seconds(scanner) - scanner_before) / 2.0,
            (cpu_seconds(server) - server_before) / 2.0};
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
    const auto switches = example_switches(matrix);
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

#pragma once
// What the server benchmarks measure from outside a running tiltor_server: switch -> client,
// switch -> coil on the simulated board's monotonic stamps, and the CPU time of the scanner's
// thread and of the whole process from /proc.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "server/Clients.h"
#include "server/ServerProcess.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tiltor_test::http;
using tiltor_test::ServerProcess;
using tiltor_test::set_switch;
using tiltor_test::StreamClient;

inline double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Switch {
    int address;
    std::string name;
};

inline int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Clock::now().time_since_epoch())  // steady_clock is CLOCK_MONOTONIC here
        .count();
}

inline int64_t nanoseconds_at(const std::string& socket, const std::string& path, const char* key) {
    return nlohmann::json::parse(http(socket, path).body).at(key).get<int64_t>();
}

inline std::string status_value(int pid, const std::string& key) {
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
inline void switch_to_client(ServerProcess& server, const std::vector<Switch>& switches,
                             int client_count, int closures, const std::string& figure,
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

// From the switch's closure to its coil's rising edge, as the simulated board stamped both.
inline std::vector<double> closure_to_coil(ServerProcess& server, int address, int coil_pin,
                                           int samples, const std::function<void()>& react) {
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

// The fields of a /proc stat file after the command name (field 3 onwards).
inline std::vector<std::string> stat_fields(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> all{"pid", "comm"};
    for (std::string field; fields >> field;) all.push_back(field);
    return all;
}

inline double cpu_seconds(const std::string& stat_path) {
    const auto fields = stat_fields(stat_path);  // utime and stime are fields 14 and 15
    return static_cast<double>(std::stol(fields[13]) + std::stol(fields[14])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The scanner's thread, by its name; the whole process when there is none.
inline std::string scanner_stat(int pid) {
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
inline std::pair<double, double> idle_cpu_shares(int pid) {
    const std::string scanner = scanner_stat(pid),
                      server = "/proc/" + std::to_string(pid) + "/stat";
    const double scanner_before = cpu_seconds(scanner), server_before = cpu_seconds(server);
    std::this_thread::sleep_for(2s);
    return {(cpu_seconds(scanner) - scanner_before) / 2.0,
            (cpu_seconds(server) - server_before) / 2.0};
}

// The server's coils with short pulses and rests, so the rule figures take seconds, not minutes.
inline std::string bench_solenoids(const ServerProcess& server) {
    std::ifstream file(server.directory() + "/solenoid_config.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string document = text.str();
    const std::string pulse = R"("deactivation_time_milliseconds": 40,)";
    document.replace(document.find(pulse), pulse.size(),
                     R"("deactivation_time_milliseconds": 10, "recycle_time_milliseconds": 10,)");
    return document;
}

// The switches of the machine in `folder`, its matrix without bounce times.
inline std::vector<Switch> machine_switches(const std::string& folder, nlohmann::json& matrix) {
    std::ifstream file(folder + "/matrix_config.json");
    matrix = nlohmann::json::parse(file);
    matrix["global_bounce_time"] = 0;
    std::vector<Switch> switches;
    for (auto& entry : matrix.at("input_matrix")) {
        entry.erase("bounce_time");
        switches.push_back({entry.at("address"), entry.at("name")});
    }
    return switches;
}

inline const std::string FULL = std::string(TILTOR_EXAMPLES_DIR) + "/full";

// The full machine's documents over the example's, bounce times 0 and short pulses.
inline void use_full_machine(ServerProcess& server, const nlohmann::json& matrix) {
    server.use_documents_of(FULL);
    server.write_file("matrix_config.json", matrix.dump());
    server.write_file("solenoid_config.json", bench_solenoids(server));
}

using FullMeasure =
    std::function<void(const std::string& costs, const std::string& khz,
                       const nlohmann::json& matrix, const std::vector<Switch>& switches)>;

/// The title, then `measure` on the full machine (its matrix without bounce times) on the Pi 4's
/// costs at 100 and at 400 kHz. A benchmark's main().
inline int measure_full_machine(const char* title, const FullMeasure& measure) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    nlohmann::json matrix;
    const auto switches = machine_switches(FULL, matrix);
    std::printf("%s\n", title);
    measure("pi4", "100khz", matrix, switches);
    measure("pi4,i2c=400", "400khz", matrix, switches);
    return 0;
}

}  // namespace bench

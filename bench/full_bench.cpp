// A full-size machine (examples/full: 64 switches, 64 lamps on four expanders, 7 coils and 2
// flipper relays, 5 displays, 4 sounds: seven expanders on one I2C bus) served by
// tiltor_server on the Pi 4's cost model, I2C at 100 and at 400 kHz, its displays refreshing
// full scores, at rest and under a light show through the command socket: 30 frames a second,
// each switching the 64 lamps (1920 changes a second), a frame's commands sent by 8 clients at
// once as a show player would:
//  - switch -> coil through the left slingshot's rule (its coil on the driver expander);
//  - the display refresh: how often one digit is latched anew per second;
//  - lamp command -> pin: the reply comes once the chip acknowledged the latch;
//  - switch -> client and the scanner's CPU share;
//  - the bus's own figures from /status (busy share, retries, the longest coil wait).
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ServerProbes.h"

using namespace bench;
using nlohmann::json;

namespace {

constexpr int SLINGSHOT_SWITCH = 8;
constexpr int SLINGSHOT_COIL = 66;
constexpr int DIGITS = 36;  // 4 displays of 7 digits, one of 8
constexpr auto FRAME = std::chrono::microseconds(1000000 / 30);

json status(ServerProcess& server) {
    return json::parse(http(server.output_socket(), "/status").body);
}

// One digit latched anew per second, over two seconds of the server's own count.
double display_digit_hz(ServerProcess& server) {
    status(server);
    std::this_thread::sleep_for(2s);
    return status(server).at("display_digits_per_second").get<double>() / DIGITS;
}

// Frames of 64 lamp changes, 30 a second, each frame's commands shared by 8 clients; each
// command's time until its reply.
class LightShow {
public:
    explicit LightShow(ServerProcess& server) {
        std::ifstream file(FULL + "/lamp_config.json");
        const json document = json::parse(file);
        for (const auto& lamp : document.at("lamps")) {
            std::string name = lamp.at("name");
            for (size_t at; (at = name.find(' ')) != std::string::npos;) name.replace(at, 1, "%20");
            lamps.push_back("/lamps/" + name);
        }
        for (int t = 0; t < CLIENTS; ++t) {
            threads.emplace_back([this, &server, t] { run(server, t); });
        }
    }
    ~LightShow() {
        running = false;
        for (auto& thread : threads) thread.join();
    }
    std::vector<double> latencies() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    double changes_per_second() const {
        return static_cast<double>(changes) / microseconds_since(started) * 1e6;
    }

private:
    static constexpr int CLIENTS = 8;

    void run(ServerProcess& server, int client) {
        auto frame_due = started;
        for (int frame = 0; running; ++frame) {
            for (size_t lamp = client; lamp < lamps.size(); lamp += CLIENTS) {
                const bool on = (lamp + frame) % 2 == 0;
                const auto sent = Clock::now();
                http(server.output_socket(), lamps[lamp] + (on ? "/activate" : "/deactivate"),
                     "POST");
                const double took = microseconds_since(sent);
                std::lock_guard<std::mutex> lock(mutex);
                samples.push_back(took);
                ++changes;
            }
            frame_due += FRAME;
            std::this_thread::sleep_until(frame_due);
        }
    }

    std::vector<std::string> lamps;  // each lamp's path
    std::atomic<bool> running{true};
    std::atomic<long> changes{0};
    const Clock::time_point started = Clock::now();
    std::mutex mutex;
    std::vector<double> samples;
    std::vector<std::thread> threads;  // last: started once everything above is set
};

void bus_figures(ServerProcess& server, const std::string& tag) {
    const json bus = status(server).at("buses").at(0);
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.0f transfers/s, %.0f %% busy, %llu retries, longest coil wait %lld us",
                  bus.at("transfers_per_second").get<double>(),
                  bus.at("busy_share").get<double>() * 100,
                  static_cast<unsigned long long>(bus.at("retries").get<uint64_t>()),
                  static_cast<long long>(bus.at("longest_coil_wait_us").get<int64_t>()));
    row(tag + ": the bus", text);
    figure(tag + "_bus_busy_share", bus.at("busy_share").get<double>() * 100, "percent");
    figure(tag + "_longest_coil_wait", bus.at("longest_coil_wait_us").get<double>(), "us");
}

void digit_rate(double hz, const std::string& tag, const char* goal) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f per second (goal %s)", hz, goal);
    row(tag + ": one digit refreshed", text);
    figure(tag + "_display_digit_hz", hz, "per_s");
}

void measure(const std::string& costs, const std::string& khz, const json& matrix,
             const std::vector<Switch>& switches) {
    ServerProcess server;
    use_full_machine(server, matrix);
    server.start_and_wait({"--board-costs=" + costs});
    for (int display = 1; display <= 5; ++display) {
        http(server.output_socket(),
             "/displays/" + std::to_string(display) + "/write_score/99999999");
    }
    const std::string rest = "full_pi4_" + khz + "_rest", show = "full_pi4_" + khz + "_show";
    const bool fast = khz == "400khz";
    latency(rest + "_rule_to_coil", rest + ": switch -> coil through a rule",
            closure_to_coil(server, SLINGSHOT_SWITCH, SLINGSHOT_COIL, 300, [] {}));
    digit_rate(display_digit_hz(server), rest, fast ? ">= 27" : ">= 20");
    {
        LightShow light_show(server);
        std::this_thread::sleep_for(500ms);
        latency(show + "_rule_to_coil", show + ": switch -> coil through a rule",
                closure_to_coil(server, SLINGSHOT_SWITCH, SLINGSHOT_COIL, 300, [] {}));
        digit_rate(display_digit_hz(server), show, fast ? ">= 27" : ">= 20");
        switch_to_client(server, switches, 1, 500, show + "_switch_to_client_1");
        const double share = idle_cpu_shares(server.process_id()).first;
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %% of a core", share * 100);
        row(show + ": scanner CPU", text);
        figure(show + "_scanner_cpu_share", share * 100, "percent");
        bus_figures(server, show);
        latency(show + "_lamp_to_pin", show + ": lamp command -> pin", light_show.latencies());
        figure(show + "_lamp_changes_per_s", light_show.changes_per_second(), "per_s");
    }
    server.signal(SIGTERM);
    server.wait_for_exit();
}

}  // namespace

int main() {
    return measure_full_machine(
        "A full-size machine on the Pi 4's cost model, at rest and under a light show", measure);
}

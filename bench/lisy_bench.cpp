// MPF's traffic over LISY on the full-size machine (examples/full: 64 lamps on four expanders)
// served by tiltor_server on the Pi 4's cost model, I2C at 100 and at 400 kHz. The client
// speaks as MPF 0.57 does with the lamps as modern lights: a watchdog every 500 ms, "changed
// switches" polled 1000 times a second, and a light show switching the 64 lamps at 30 steps a
// second (1 920 changes a second), each step one frame of successive lamps, for SHOW_TIME:
//  - connections cut during the show (a late watchdog answer cuts MPF off);
//  - the lamps of one step, first to last reaching their pins (the simulated board's stamps),
//    and the steps whose lamps were not all up within two steps (written over by the next);
//  - a closure to the client's poll, and to an event-stream client, during the show;
//  - a bare client's lamp change (old one-lamp commands, back to back), at 100 kHz.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>

#include "ServerProbes.h"

using namespace bench;
using nlohmann::json;

namespace {

constexpr auto SHOW_TIME = 60s;
constexpr auto STEP = std::chrono::microseconds(1000000 / 30);
constexpr auto WATCHDOG = 500ms;
constexpr auto POLL = 1ms;
constexpr uint8_t NO_CHANGE = 127;

class LisyClient {
public:
    /// Connects once the server takes a new client (the last one's going may still be noticed).
    explicit LisyClient(ServerProcess& server) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            try {
                socket = Poco::Net::StreamSocket();
                socket.connect(Poco::Net::SocketAddress(
                    "127.0.0.1", static_cast<Poco::UInt16>(server.lisy_port())));
                socket.setReceiveTimeout(Poco::Timespan(5, 0));
                socket.setNoDelay(true);  // as MPF's asyncio does
                send({0x64});             // reset
                if (receive(1) == std::string(1, '\0')) return;
            } catch (const Poco::Exception&) {
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the LISY front end took no client");
    }
    void send(const std::vector<uint8_t>& bytes) {
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }
    /// `size` bytes; fewer when the server closed the connection.
    std::string receive(size_t size) {
        std::string text(size, '\0');
        size_t got = 0;
        while (got < size) {
            const int n = socket.receiveBytes(&text[got], static_cast<int>(size - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        return text;
    }

private:
    Poco::Net::StreamSocket socket;
};

// A lamp pin of each expander port the lamps use: a port's pins are written together, so its
// first lamp's rise is the port's (and reading 8 pins is quicker than 64, over HTTP).
std::vector<int> lamp_ports() {
    std::ifstream file(FULL + "/lamp_config.json");
    const json document = json::parse(file);
    std::map<std::string, int> bases;
    for (const auto& expander : document.at("port_extenders"))
        bases[expander.at("name")] = expander.at("pin_base");
    std::map<std::pair<int, int>, int> ports;  // (pin base, port) -> the first lamp's pin
    for (const auto& lamp : document.at("lamps")) {
        const int base = bases.at(lamp.at("extender")), address = lamp.at("address");
        ports.emplace(std::make_pair(base, address / 8), base + address);
    }
    std::vector<int> pins;
    for (const auto& [port, pin] : ports) pins.push_back(pin);
    return pins;
}

// The lamps of the machine.
size_t lamp_count() {
    std::ifstream file(FULL + "/lamp_config.json");
    return json::parse(file).at("lamps").size();
}

// Back-to-back one-lamp commands, fenced by a question: the time per change.
double lamp_command_cost(ServerProcess& server, size_t lamps) {
    LisyClient client(server);
    std::vector<double> costs;
    constexpr int CHANGES = 1920;
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < CHANGES; ++i)
            bytes.insert(bytes.end(),
                         {uint8_t((round + i / lamps) % 2 ? 0x0B : 0x0C), uint8_t(i % lamps)});
        bytes.push_back(0x02);  // the API version: answered once the lamps are done
        const auto sent = Clock::now();
        client.send(bytes);
        client.receive(5);
        costs.push_back(microseconds_since(sent) / CHANGES);
    }
    return summarize(costs).median;
}

// The show's client: polls, watchdogs and frames on one connection, as MPF's one loop does.
class Show {
public:
    Show(ServerProcess& server, size_t lamps, std::vector<int> pins)
        : server(server),
          lamps(lamps),
          pins(std::move(pins)),
          client(server),
          thread([this] { run(); }),
          skew_thread([this] { measure_skew(); }) {}
    ~Show() { stop(); }
    void stop() {
        running = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
        if (skew_thread.joinable()) skew_thread.join();
    }
    /// When the poll reported the closure of `address` after `since`; none within 2 s.
    std::optional<int64_t> closure_seen(int address, int64_t since) {
        std::unique_lock<std::mutex> lock(mutex);
        int64_t seen = 0;
        changed.wait_for(lock, 2s, [&] {
            const auto found = closures.find(address);
            seen = found == closures.end() ? 0 : found->second;
            return seen > since;
        });
        if (seen <= since) return std::nullopt;
        return seen;
    }
    std::vector<double> skews() {
        std::lock_guard<std::mutex> lock(mutex);
        return skew_samples;
    }
    /// "On" steps whose lamps were not all up within two steps.
    int steps_late() {
        std::lock_guard<std::mutex> lock(mutex);
        return late_steps;
    }
    bool was_cut() const { return cut; }

private:
    void run() {
        const uint16_t count = static_cast<uint16_t>(lamps);
        auto next_step = Clock::now(), next_watchdog = Clock::now();
        for (int step = 0; running && !cut;) {
            const auto now = Clock::now();
            if (now >= next_watchdog) {
                client.send({0x65});
                if (client.receive(1).size() != 1) cut = true;
                next_watchdog += WATCHDOG;
            }
            if (now >= next_step) {
                const bool on = step++ % 2 == 0;
                std::vector<uint8_t> frame{0x0D, 0, 0, 0, 0, uint8_t(count)};
                frame.insert(frame.end(), count, on ? 255 : 0);
                const int64_t sent = monotonic_ns();
                client.send(frame);
                if (on) {
                    std::lock_guard<std::mutex> lock(mutex);
                    on_sent = sent;
                }
                // Behind (a slow loop): the next step a whole step on, as a show player
                // skips frames rather than sending two at once.
                while (next_step <= Clock::now()) next_step += STEP;
            }
            client.send({0x29});
            const std::string change = client.receive(1);
            if (change.size() != 1) {
                cut = true;
            } else if (uint8_t(change[0]) != NO_CHANGE && (uint8_t(change[0]) & 0x80)) {
                std::lock_guard<std::mutex> lock(mutex);
                closures[uint8_t(change[0]) & 0x7F] = monotonic_ns();
                changed.notify_all();
            }
            std::this_thread::sleep_for(POLL);
        }
    }

    // After each "on" step: its lamps' rises, first to last.
    void measure_skew() {
        const std::string sim = server.simulation_socket();
        int64_t measured = 0;
        while (running) {
            int64_t sent;
            {
                std::lock_guard<std::mutex> lock(mutex);
                sent = on_sent;
            }
            if (sent == measured) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            measured = sent;
            // Read from half a step on (the reads are HTTP requests), until every pin has risen
            // or the step after next could have come: a step's rises are still the last ones
            // until then. A step not up by then is counted apart; one read too late, not.
            const int64_t until = sent + std::chrono::nanoseconds(2 * STEP).count();
            std::this_thread::sleep_for(STEP / 2);
            std::vector<int64_t> rises(pins.size(), 0);
            size_t up = 0;
            while (up < pins.size() && monotonic_ns() < until) {
                for (size_t i = 0; i < pins.size(); ++i) {
                    if (rises[i] > sent) continue;
                    rises[i] = nanoseconds_at(sim, "/pins/" + std::to_string(pins[i]), "rose_ns");
                    if (rises[i] > sent) ++up;
                }
            }
            const auto [first, last] = std::minmax_element(rises.begin(), rises.end());
            std::lock_guard<std::mutex> lock(mutex);
            if (up < pins.size()) {
                ++late_steps;  // written over by the next step before the bus's turn, or late
            } else if (*last <= until) {  // else read too late: not counted
                skew_samples.push_back((*last - *first) / 1000.0);
            }
        }
    }

    ServerProcess& server;
    const size_t lamps;
    const std::vector<int> pins;  // one of each port
    LisyClient client;
    std::atomic<bool> running{true};
    std::atomic<bool> cut{false};
    std::mutex mutex;  // guards the five below
    std::condition_variable changed;
    std::map<int, int64_t> closures;  // address -> when its last closure was polled
    int64_t on_sent = 0;
    std::vector<double> skew_samples;
    int late_steps = 0;
    std::thread thread;  // last two: started once everything above is set
    std::thread skew_thread;
};

void measure(const std::string& costs, const std::string& khz, const json& matrix,
             const std::vector<Switch>& switches) {
    ServerProcess server;
    use_full_machine(server, matrix);
    server.start_and_wait({"--board-costs=" + costs, "--log-level=warning"});
    const size_t lamps = lamp_count();
    const std::string tag = "mpf_show_" + khz;
    if (khz == "100khz") {
        const double cost = lamp_command_cost(server, lamps);
        char text[64];
        std::snprintf(text, sizeof text, "%.1f us a change (goal <= 50)", cost);
        row("a bare client's lamp change", text);
        figure("lisy_lamp_command_cost_median", cost, "us");
    }
    StreamClient stream(server.port());
    stream.ping();
    Show show(server, lamps, lamp_ports());
    const std::string sim = server.simulation_socket();
    std::vector<double> to_mpf, to_stream;
    const auto end = Clock::now() + SHOW_TIME;
    for (size_t i = 0; Clock::now() < end && !show.was_cut(); ++i) {
        const Switch& press = switches[i % switches.size()];
        const int64_t before = monotonic_ns();
        set_switch(sim, press.address, true);
        const auto streamed = stream.wait_for(press.name, 2s);
        const int64_t stream_arrived = monotonic_ns();
        const auto polled = show.closure_seen(press.address, before);
        const int64_t closed =
            nanoseconds_at(sim, "/switches/" + std::to_string(press.address), "changed_ns");
        if (streamed) to_stream.push_back((stream_arrived - closed) / 1000.0);
        if (polled) to_mpf.push_back((*polled - closed) / 1000.0);
        set_switch(sim, press.address, false);
        std::this_thread::sleep_for(20ms);
    }
    const bool cut = show.was_cut();
    show.stop();
    const std::string output = server.output();
    const bool watchdog_cut = output.find("sent no watchdog") != std::string::npos;
    row(tag + ": connections cut", cut || watchdog_cut ? "1 (goal 0)" : "0 (goal 0)");
    figure(tag + "_watchdog_cuts", cut || watchdog_cut ? 1 : 0, "count");
    latency(tag + "_lamp_skew", tag + ": one step's lamps, first to last", show.skews());
    row(tag + ": steps not up within two steps", std::to_string(show.steps_late()));
    figure(tag + "_lamp_steps_late", show.steps_late(), "count");
    latency(tag + "_switch_to_mpf", tag + ": switch -> the client's poll", to_mpf);
    latency(tag + "_stream_switch_to_client", tag + ": switch -> a stream client", to_stream);
    server.signal(SIGTERM);
    server.wait_for_exit();
}

}  // namespace

int main() {
    return measure_full_machine("MPF's traffic over LISY on the full-size machine, Pi 4 cost model",
                                measure);
}

/*
 * Puts load on a running server through its sockets: switch presses and their releases on the
 * simulation socket, commands, switch polls and broken requests on the output socket, and
 * short-lived stream connections on the TCP port. The load loops share one Counters object, and
 * each looks at `stop` between iterations, so a step already begun is finished first. Unexpected
 * answers are recorded through Counters::fail and the loop goes on, while an exception that no
 * loop catches leaves the function to its caller. The list of rounds has no lock, so it may be
 * read only after the thread running verified_rounds has been joined.
 */
#include "soak/Load.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "server/Clients.h"

namespace tiltor_soak {
namespace {

using namespace std::chrono_literals;
using tiltor_test::http;

// Parsed afresh on each call. A file that cannot be opened reads as empty input, which makes the
// parser throw.
nlohmann::json example_matrix() {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/matrix_config.json");
    return nlohmann::json::parse(file);
}

// Sleeps in small steps so that a stop is noticed.
void pause(std::chrono::milliseconds length, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
}

// A refused press is counted, not thrown, so the caller carries on as if the switch had moved.
void press(const std::string& simulation_socket, int address, bool closed, Counters& counters) {
    const int status = tiltor_test::set_switch(simulation_socket, address, closed);
    if (status != 200) counters.fail("simulation socket answered " + std::to_string(status));
}

// Until the server reports the switch closed: its closure has been accepted and queued.
void wait_until_closed(const std::string& output_socket, const std::string& name,
                       Counters& counters) {
    // Spaces are the one character escaped here: "Left Flipper" becomes /switches/Left%20Flipper.
    const std::string path = "/switches/" + Poco::replace(name, " ", "%20");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // No sleep between polls: each request's round trip paces the loop. The deadline is looked at
    // between requests only, so a slow reply can stretch the 5 s.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto reply = http(output_socket, path);
        if (reply.status == 200 && nlohmann::json::parse(reply.body).at("closed").get<bool>())
            return;
    }
    counters.fail("the server never reported " + name + " closed");
}

struct Command {
    std::string path;
    bool valid;
};

// The valid paths name devices of the example machine, so renaming one there turns its command
// into a failure. The order matters too, since commands() walks the table by index.
const std::vector<Command> COMMANDS = {
    {"/lamps", true},
    {"/lamps/Shoot%20Again/activate", true},
    {"/lamps/Shoot%20Again/deactivate", true},
    {"/flippers", true},
    {"/flippers/Left%20Flipper/activate", true},
    {"/flippers/Left%20Flipper/deactivate", true},
    {"/solenoids", true},
    {"/solenoids/Knocker/trigger", true},
    {"/sounds", true},
    {"/sounds/Bell/play", true},
    {"/displays", true},
    {"/displays/1/write_score/123456", true},
    {"/switches", true},
    {"/switches/Tilt", true},
    {"/rules", true},
    {"/rules/left%20flipper/enable", true},
    {"/rules/left%20flipper/disable", true},
    {"/watchdog", true},
    {"/activate", true},
    {"/deactivate", true},
    {"/", false},
    {"/nosuch", false},
    {"/lamps/Nosuch/activate", false},
    {"/lamps/Shoot%20Again/explode", false},
    {"/displays/9/write_score/1", false},
    {"/displays/1/write_score/abc", false},
    {"/switches/Nosuch", false},
    {"/rules/nosuch/enable", false},
    {"/lamps/%zz", false},
};
const char* const METHODS[] = {"GET", "POST", "PUT", "DELETE"};

// A path starting with a slash makes Poco open a Unix domain socket rather than a TCP one.
Poco::Net::StreamSocket connect_local(const std::string& path) {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress(path));
    return socket;
}

// sendBytes may take only part of the buffer, so the loop resumes at the first unsent byte. An
// empty string sends nothing at all.
void send_all(Poco::Net::StreamSocket& socket, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Sends a request no server should choke on; it may answer 4xx or drop the connection.
void one_hostile_request(const std::string& output_socket, const std::string& bytes) {
    try {
        auto socket = connect_local(output_socket);
        send_all(socket, bytes);
        // Keeps our end open for up to 10 s so that the server can answer or drop the request;
        // which of the two it does is not checked.
        tiltor_test::closed_by_server(socket, 10s);
    } catch (const Poco::Exception&) {  // dropped while we were still sending: fine
    }
}

}  // namespace

// Called from many threads at once, hence the lock around the vector. The count goes on after the
// texts stop: 25 failures leave `failures` at 25 and 20 texts.
void Counters::fail(const std::string& what) {
    ++failures;
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (failure_texts.size() < 20) failure_texts.push_back(what);
}

std::vector<Switch> example_switches() {
    std::vector<Switch> switches;
    const auto matrix = example_matrix();
    for (const auto& entry : matrix.at("input_matrix")) {
        switches.push_back({entry.at("name").get<std::string>(), entry.at("address").get<int>(),
                            entry.at("priority").get<int>()});
    }
    return switches;
}

// A switch without its own bounce time counts as 0, so the global one is the floor: global 5 with
// entries of 20 and none gives 20.
int longest_bounce_milliseconds() {
    const auto matrix = example_matrix();
    int longest = matrix.at("global_bounce_time");
    for (const auto& entry : matrix.at("input_matrix")) {
        longest = std::max(longest, entry.value("bounce_time", 0));
    }
    return longest;
}

// Once begun, a round is played to its end, released and recorded even if `stop` is set meanwhile,
// so the list never lacks closures the clients may have received. The fixed seed repeats the same
// choices on each run.
void verified_rounds(const std::string& simulation_socket, const std::string& output_socket,
                     const std::vector<Switch>& switches, std::vector<Round>& rounds,
                     Counters& counters, const std::atomic<bool>& stop) {
    // Past every bounce time with a margin: each closure and release of a round counts.
    const auto settle = std::chrono::milliseconds(longest_bounce_milliseconds() + 50);
    std::mt19937 random(1);
    while (!stop) {
        std::vector<Switch> chosen = switches;
        std::shuffle(chosen.begin(), chosen.end(), random);
        // The front of a shuffled list, so no switch occurs twice in a round: 1 to 5 of them,
        // fewer if the list is shorter. The list must not be empty, or the remainder would be
        // taken by zero.
        chosen.resize(1 + random() % std::min<size_t>(5, chosen.size()));
        Round round;
        for (size_t next = 0; next < chosen.size();) {
            // A burst is one or two switches, cut off at the end of the list: five chosen may
            // split into 2, 1 and 2.
            const size_t burst_end = std::min(chosen.size(), next + 1 + random() % 2);
            round.emplace_back();
            for (; next < burst_end; ++next) {
                press(simulation_socket, chosen[next].address, true, counters);
                round.back().push_back(chosen[next].name);
                ++counters.closures;
            }
            // Waits only after the whole burst is pressed; waiting after each press would keep two
            // closures from ever sharing a scan pass.
            for (const auto& name : round.back()) wait_until_closed(output_socket, name, counters);
        }
        std::this_thread::sleep_for(settle);
        for (const auto& each : chosen) press(simulation_socket, each.address, false, counters);
        rounds.push_back(round);
        // The next round may pick the same switches, so their releases need to outlast the bounce
        // time before they close again.
        std::this_thread::sleep_for(settle);
    }
}

void chatter(const std::string& simulation_socket, int address, Counters& counters,
             const std::atomic<bool>& stop) {
    for (bool closed = true; !stop; closed = !closed) {
        press(simulation_socket, address, closed, counters);
        if (closed) ++counters.chatter;
    }
    // The loop may stop right after a closing press, so the switch is opened once more whatever
    // its last state.
    press(simulation_socket, address, false, counters);
}

// The offset starts each client elsewhere in the table, so that they don't send the same command
// in step.
void commands(const std::string& output_socket, int offset, Counters& counters,
              const std::atomic<bool>& stop) {
    for (size_t i = static_cast<size_t>(offset); !stop; ++i) {
        const Command& command = COMMANDS[i % COMMANDS.size()];
        // The method changes after each full walk of the table: with its 29 entries, i = 30 sends
        // entry 1 with POST. The 4 must match the length of METHODS.
        const char* method = METHODS[(i / COMMANDS.size()) % 4];
        try {
            const int status = http(output_socket, command.path, method).status;
            // The soak injects no bus fault: a refusal for one (503 from then on) is a fault.
            if (command.valid && status == 503) ++counters.refused_after_bus_fault;
            // A 5xx answer is a failure for invalid commands too: refusing them is expected,
            // breaking on them is not.
            const bool expected = command.valid ? status == 200 : status >= 400 && status < 500;
            if (!expected) {
                counters.fail(std::string(method) + " " + command.path + " answered " +
                              std::to_string(status));
            }
            ++counters.commands;
            if (!command.valid) ++counters.refused_commands;
        } catch (const std::exception& error) {
            counters.fail(std::string(method) + " " + command.path + ": " + error.what());
        }
        std::this_thread::sleep_for(10ms);
    }
}

void churning_clients(int port, unsigned seed, Counters& counters, const std::atomic<bool>& stop) {
    std::mt19937 random(seed);
    const std::vector<std::string> sayings = {"",
                                              "{\"releases\":true}",
                                              "{\"releases\":false}",
                                              "{\"releases\":",
                                              "not json at all }{",
                                              std::string(5000, '{')};
    while (!stop) {
        try {
            Poco::Net::StreamSocket socket;
            socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
            ++counters.stream_connections;
            send_all(socket, sayings[random() % sayings.size()]);
            // 20 ms, so that a silent server cannot hold the read past the chosen 0 to 499 ms by
            // much. The timeout is swallowed below and the clock looked at again.
            socket.setReceiveTimeout(Poco::Timespan(0, 20000));
            const auto read_until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 500);
            char buffer[4096];
            while (std::chrono::steady_clock::now() < read_until) {
                try {
                    if (socket.receiveBytes(buffer, sizeof buffer) <= 0) break;
                } catch (const Poco::TimeoutException&) {
                }
            }
            if (random() % 2 == 0) {
                socket.setLinger(true, 0);  // closing now sends a reset
                ++counters.resets;
            }
            socket.close();
        } catch (const Poco::Exception& error) {
            counters.fail(std::string("stream connection: ") + error.displayText());
            // Keeps a server that refuses connections from being hammered in a tight loop of
            // failures.
            pause(100ms, stop);
        }
    }
}

void hostile_requests(const std::string& output_socket, Counters& counters,
                      const std::atomic<bool>& stop) {
    std::string many_headers = "GET /lamps HTTP/1.1\r\n";
    for (int i = 0; i < 5000; ++i) many_headers += "X-Header-" + std::to_string(i) + ": x\r\n";
    many_headers += "\r\n";
    const std::vector<std::string> requests = {
        "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n",
        many_headers,
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n",
        "GET /lamps HTTP/9.9\r\nContent-Length: -5\r\n\r\n",
    };
    for (size_t i = 0; !stop; ++i) {
        one_hostile_request(output_socket, requests[i % requests.size()]);
        ++counters.hostile_requests;
        // On the first pass and each eighth after it, as the wait can take up to 15 s and also
        // delays the reaction to `stop`.
        if (i % 8 == 0) {
            // A request that never finishes: the server must give up on it by itself.
            try {
                auto socket = connect_local(output_socket);
                // The blank line that ends the headers is left out, so the server keeps waiting
                // for more.
                send_all(socket, "GET /lamps HTTP/1.1\r\nHost: localhost\r\n");
                if (!tiltor_test::closed_by_server(socket, 15s)) {
                    counters.fail("an unfinished request was kept open for 15 s");
                }
            } catch (const Poco::Exception& error) {
                counters.fail(std::string("unfinished request: ") + error.displayText());
            }
            ++counters.hostile_requests;
        }
        pause(200ms, stop);
    }
}

}  // namespace tiltor_soak

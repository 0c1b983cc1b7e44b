#pragma once
// The server program: reads server_config.json and the command line, builds the output and
// the input driver, serves the HTTP output interface on a local socket and the TCP event
// stream, and runs until a termination signal. Everything here runs on the main thread.

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <memory>
#include <string>
#include <vector>

#include "gpio/SimulatedBoard.h"
#include "networking/ServerSettings.h"
#include "networking/lisy/LisyServer.h"
#include "networking/machine/Machine.h"
#include "networking/output/CommandTargets.h"
#include "networking/panel/PanelServer.h"
#include "networking/service/ServiceNotifier.h"
#include "networking/stream/StreamServer.h"

namespace tiltor_driver::networking {

class TiltorServer : public Poco::Util::ServerApplication {
public:
    static const std::string DEFAULT_RUNTIME_DIR;
    /// "tiltor_server 0.9.0 (boards: simulated, gpiod)": what --version prints.
    static std::string version();
    static const std::string SOCKET_NAME;
    /// The simulation controls' socket, beside SOCKET_NAME (simulated board only).
    static const std::string SIMULATION_SOCKET_NAME;

    /// Reads ./server_config.json.
    TiltorServer();

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& arguments) override;

private:
    void handle_help(const std::string& name, const std::string& value);
    void handle_version(const std::string& name, const std::string& value);
    void handle_mpf_config(const std::string& name, const std::string& value);
    void handle_safe_state(const std::string& name, const std::string& value);
    void handle_check(const std::string& name, const std::string& value);
    void handle_boot_config(const std::string& name, const std::string& value);
    /// Drives every output of the configured machine to its safe state (after a crash).
    int drive_safe_state();
    /// Writes the MPF machine config of the configured machine to standard output.
    int print_mpf_config();
    void handle_option(const std::string& name, const std::string& value);
    void parse_server_config_file();
    /// Sets a setting; a bad value is logged and ends the process with status 1.
    bool apply_setting(const std::string& name, const std::string& value,
                       const std::string& source);

    /// The board, the drivers and the rules; a fault ends the process with status 1.
    void build_machine();
    /// Locks the memory mapped so far; a refusal is a warning.
    void lock_memory();
    /// The switch rules of the rule document, or none when no document is configured.
    std::shared_ptr<rules::RuleEngine> build_rules(const Drivers& drivers);
    /// Ends the process with status 1 when `build` throws, logging why.
    template <typename Build>
    void or_exit(Build build);
    /// The event stream; a port it cannot listen on ends the process with status 1.
    std::unique_ptr<stream::StreamServer> build_stream_server();
    /// What commands (socket and panel) act on, with the server's status.
    CommandTargets command_targets(const stream::StreamServer& stream);
    std::string get_runtime_dir() const;
    std::unique_ptr<Poco::Net::HTTPServer> build_output_server(const CommandTargets& targets);
    /// The simulation controls, when the board is the simulated one.
    std::unique_ptr<Poco::Net::HTTPServer> build_simulation_server();
    /// None unless the machine runs on the simulated board.
    std::shared_ptr<gpio::SimulatedBoard> simulated_board() const;
    /// None when panel-port is 0, or when the default port is taken (a warning); a chosen port
    /// it cannot listen on ends the process with status 1.
    std::unique_ptr<panel::PanelServer> build_panel(const CommandTargets& targets);
    /// What systemd's watchdog waits for: every real-time thread's rounds.
    std::vector<service::ServiceNotifier::Heartbeat> heartbeats() const;
    /// None without a heartbeat-pin.
    std::unique_ptr<safety::Heartbeat> build_heartbeat() const;
    /// The LISY front end, or none when lisy-port is 0; a port it cannot listen on ends the
    /// process with status 1.
    std::unique_ptr<lisy::LisyServer> build_lisy(const CommandTargets& targets);

    /// Logs "<path>: <why>" and ends the process with status 1 unless the file opens and holds
    /// a JSON value, so a configuration error always names its file.
    void check_config_file(const std::string& path);
    /// The same for each of the six documents.
    void check_machine_files();

    ServerSettings settings;
    /// What the run does: serve, or one of the options that print something and exit.
    enum class Mode {
        serve,
        help,
        version,
        mpf_config,
        safe_state,
        check,
        boot_config
    } mode = Mode::serve;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<lisy::LisyServer> lisy_server;  // none without lisy-port

    // Each HTTP server has its own threads (the stream has its event loop).
    Poco::ThreadPool command_threads;
    Poco::ThreadPool simulation_threads;
    const std::shared_ptr<history::CommandLog> command_log =
        std::make_shared<history::CommandLog>();
};

}  // namespace tiltor_driver::networking

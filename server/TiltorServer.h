#pragma once
// The server program: reads server_config.json and the command line, builds the output and
// the input driver, serves the HTTP output interface on a local socket and the TCP event
// stream, and runs until a termination signal. Everything here runs on the main thread.

#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ServerSettings.h"
#include "history/CommandLog.h"
#include "service/ServiceEnd.h"
#include "tiltor/machine/Machine.h"
#include "tiltor/utility/DriverLog.h"
#include "tiltor/utility/JournalLog.h"
#include "transports/NetworkLoop.h"
#include "transports/http/RequestGate.h"
#include "transports/lisy/LisyServer.h"
#include "transports/panel/PanelServer.h"
#include "transports/stream/StreamServer.h"

namespace tiltor_driver::server {

class TiltorServer : public Poco::Util::ServerApplication {
public:
    static const std::string DEFAULT_RUNTIME_DIR;
    /// "tiltor_server 0.9.0 (boards: simulated, gpiod)": what --version prints.
    static std::string version();
    static const std::string SOCKET_NAME;
    /// The simulation controls' socket, beside SOCKET_NAME (simulated board only).
    static const std::string SIMULATION_SOCKET_NAME;

    /// Reads ./server_config.json. For a `safe_state_run` (--safe-state) nothing in it is
    /// required and nothing in it ends the run: what can be read of a broken file is used.
    explicit TiltorServer(bool safe_state_run = false);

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
    /// The machine's options from the settings, its lines to this program's log.
    machine::Options machine_options();
    /// Runs the machine and its front ends until a termination signal, then ends them in the
    /// safe order.
    int serve();
    void handle_option(const std::string& name, const std::string& value);
    void parse_server_config_file();
    /// The settings that can be read of a server_config.json that is no valid JSON.
    void read_what_can_be_read(const std::string& text);
    /// Sets a setting; a bad value is logged and ends the process with status 1.
    bool apply_setting(const std::string& name, const std::string& value,
                       const std::string& source);

    /// The machine: its documents, board and threads; a fault ends the process with status 1.
    void build_machine();
    /// Ends the process with status 1 when `build` throws, logging why.
    template <typename Build>
    void or_exit(Build build);
    /// The event stream; a port it cannot listen on ends the process with status 1.
    std::unique_ptr<stream::StreamServer> build_stream_server(NetworkLoop& network);
    /// The server's status: the machine's, the stream's and the LISY client's (none without LISY).
    nlohmann::json status(const stream::StreamServer& stream,
                          const lisy::LisyServer* lisy_server) const;
    std::string get_runtime_dir() const;
    std::unique_ptr<RequestGate> build_output_server(const std::function<nlohmann::json()>& status,
                                                     NetworkLoop& network,
                                                     const Poco::Net::ServerSocket& listening);
    /// The simulation controls, when the board is the simulated one.
    std::unique_ptr<RequestGate> build_simulation_server(NetworkLoop& network,
                                                         const Poco::Net::ServerSocket& listening);
    /// None when panel-port is 0, or when the default port is taken (a warning); a chosen port
    /// it cannot listen on ends the process with status 1.
    std::unique_ptr<panel::PanelServer> build_panel(const std::function<nlohmann::json()>& status,
                                                    NetworkLoop& network);
    /// The LISY front end, or none when lisy-port is 0; a port it cannot listen on ends the
    /// process with status 1.
    std::unique_ptr<lisy::LisyServer> build_lisy(NetworkLoop& network);

    /// The server's own lines and its front ends', each whole on standard error (under the
    /// journal with its priority); Poco's loggers write here too (LineChannel).
    const std::shared_ptr<utility::Log> server_log =
        std::make_shared<utility::JournalLog>(std::clog);
    const bool safe_state_run;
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
    /// The driver's lines (driver.log and standard output), LISY's too; outlives the machine.
    std::shared_ptr<utility::DriverLog> driver_log;
    std::unique_ptr<machine::Machine> machine;

    // Each HTTP server has its own threads (the stream has its event loop).
    Poco::ThreadPool command_threads;
    Poco::ThreadPool simulation_threads;
    const std::shared_ptr<history::CommandLog> command_log =
        std::make_shared<history::CommandLog>();
    /// A machine that can no longer run as it should ends the run, with a failure status.
    service::ServiceEnd service_end{
        [this](const std::string& line) { TILTOR_LOG(*server_log, critical) << line; },
        [] { terminate(); }};
};

}  // namespace tiltor_driver::server

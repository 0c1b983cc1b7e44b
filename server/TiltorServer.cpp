/*
 * Takes the server from its configuration to an orderly end. The constructor applies
 * server_config.json to the settings, then Poco passes the command-line options to handlers that
 * either change a setting or pick a mode. initialize() builds the machine for serving, and main()
 * runs the chosen mode. serve() opens the local sockets, builds the front ends around that one
 * machine and waits for termination. The status function reads the stream and LISY servers while
 * HTTP requests run, so the order in which serve() builds and ends things matters.
 */
#include "TiltorServer.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "LineChannel.h"
#include "ProcessExit.h"
#include "StartUpGuide.h"
#include "modes/boot_config/BootConfig.h"
#include "modes/check/BringUpCheck.h"
#include "modes/mpf_config/MpfConfig.h"
#include "modes/safe_state/ReadableSettings.h"
#include "modes/safe_state/SafeStateMode.h"
#include "service/MemoryLock.h"
#include "service/ServiceNotifier.h"
#include "status/ServerStatus.h"
#include "tiltor/config/ConfigError.h"
#include "tiltor/gpio/Boards.h"
#include "tiltor/utility/DriverLog.h"
#include "tiltor/utility/Threads.h"
#include "transports/command_socket/CommandSocket.h"
#include "transports/http/HttpParameters.h"
#include "transports/http/LocalSocket.h"
#include "transports/simulation/SimulationControls.h"

namespace tiltor_driver::server {
namespace {

const std::string GREEN = "\033[32m";
const std::string CYAN = "\033[36m";
const std::string RED = "\033[31m";
const std::string RESET = "\033[0m";
// A reference rather than a copy: binding it does not read the string, so it does not matter in
// which order the static objects of different source files are constructed.
const std::string& NOT_SET = ServerSettings::NOT_SET;
// Handed to ServerSettings::set() with each value, as COMMAND_LINE is, to say where the value came
// from.
const std::string SERVER_CONFIG = "server_config.json";
const std::string COMMAND_LINE = "command line";

// Each limit is used twice, for the thread pool and for the HTTP parameters of the server that
// runs on it, so that the two agree.
constexpr int MAX_COMMAND_THREADS = 16;
constexpr int MAX_SIMULATION_THREADS = 4;
// The machine's threads' stacks under lock-memory: what they use, with room, not 8 MiB each.
constexpr size_t REAL_TIME_STACK_BYTES = 512 * 1024;

}  // namespace

const std::string TiltorServer::DEFAULT_RUNTIME_DIR = "/tmp/tiltor_driver-runtime/";
const std::string TiltorServer::SOCKET_NAME = "S.tiltor_driver";
const std::string TiltorServer::SIMULATION_SOCKET_NAME = "S.tiltor_driver.sim";

TiltorServer::TiltorServer(bool safe_state_run)
    : safe_state_run(safe_state_run),
      command_threads(2, MAX_COMMAND_THREADS),
      simulation_threads(1, MAX_SIMULATION_THREADS) {
    // After the application frame gave its start-up logger a console channel of its own.
    LineChannel::install(server_log);
    // Has to happen in the constructor, before Poco looks at the command line: options are then
    // applied after the file, and defineOptions() can see which documents the file has already
    // named.
    parse_server_config_file();
}

// A missing file is no error: the settings keep their defaults and options can still fill them. A
// file that does not parse is logged and passed over as a whole, except in a safe-state run, which
// takes from it what it can.
void TiltorServer::parse_server_config_file() {
    std::ifstream file("./server_config.json");
    if (!file.is_open()) {
        TILTOR_LOG(*server_log, info) << CYAN + "server_config.json not specified!" + RESET;
        TILTOR_LOG(*server_log, info)
            << "Run from the folder that holds the machine's documents (the example machine: cd "
               "examples), or name each document by its option (see --help)";
        return;
    }
    // Read whole before parsing, because read_what_can_be_read() needs the raw text after the
    // parser has given up on it.
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        // extract() throws when the top-level value is not an object, so a file that holds just
        // [1, 2] ends in the same catch as a syntax error.
        object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {  // Poco's exceptions too: a syntax error, no object
        object = nullptr;
    }
    if (!object) {
        TILTOR_LOG(*server_log, info) << RED + "server_config.json not readable!" + RESET;
        if (safe_state_run) read_what_can_be_read(text);
        return;
    }
    TILTOR_LOG(*server_log, info) << CYAN + "Parsing server_config.json..." + RESET;
    std::vector<std::string> names;
    object->getNames(names);
    // Settings are applied in order of name, so the log does not depend on the order in the file.
    // With two bad values in a normal run, the one that is first by name ends the start.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const Poco::Dynamic::Var value = object->get(name);
        // Values travel as text, the form in which the command line gives them too: the number
        // 8080 becomes "8080", and a JSON null becomes an empty string.
        const std::string text = value.isEmpty() ? std::string() : value.convert<std::string>();
        if (!apply_setting(name, text, SERVER_CONFIG)) {
            TILTOR_LOG(*server_log, info) << "Configuration \"" + name + "\" is not known.";
        }
    }
}

void TiltorServer::read_what_can_be_read(const std::string& text) {
    std::string read;
    // This runs in a safe-state run only, where apply_setting() returns false on a bad value
    // instead of ending the process, so one bad entry does not keep the later ones from being
    // read. Names that were set are joined with a separator from the second on: a and b give "a,
    // b".
    for (const auto& [name, value] : safe_state::readable_settings(text)) {
        if (apply_setting(name, value, SERVER_CONFIG)) read += (read.empty() ? "" : ", ") + name;
    }
    TILTOR_LOG(*server_log, warning)
        << "Safe state: server_config.json is no valid JSON; read of it: " +
               (read.empty() ? std::string("nothing") : read) +
               "; every other setting as by default";
}

// Both the file and the command line reach the settings through here. False means that the name is
// not known or, in a safe-state run, that its value was refused. In a normal run a refused value
// ends the process, so the caller does not get to handle it.
bool TiltorServer::apply_setting(const std::string& name, const std::string& value,
                                 const std::string& source) {
    try {
        if (!settings.set(name, value, source)) return false;
    } catch (const config::ConfigError& error) {
        TILTOR_LOG(*server_log, error) << error.what();
        if (safe_state_run) return false;  // the safe state goes on with what it has
        end_process(1);
    }
    TILTOR_LOG(*server_log, info) << "Set " + name + " to " + value;
    // The setting has been made by this point. A text from replaced() adds a warning and changes
    // neither the value nor the result.
    const std::string replaced = ServerSettings::replaced(name);
    if (!replaced.empty()) TILTOR_LOG(*server_log, warning) << replaced;
    return true;
}

// The result can be dropped: Poco calls this for the options registered in defineOptions(), whose
// names come from the settings' own definitions.
void TiltorServer::handle_option(const std::string& name, const std::string& value) {
    apply_setting(name, value, COMMAND_LINE);
}

// Poco calls this after the constructor, while it processes the command line. The options up to
// the loop are flags without an argument that select a mode; the loop then adds one option with an
// argument for each setting.
void TiltorServer::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);
    using Poco::Util::Option;
    using Callback = Poco::Util::OptionCallback<TiltorServer>;
    options.addOption(Option("help", "h", "display argument help information")
                          .required(false)
                          .repeatable(false)
                          .callback(Callback(this, &TiltorServer::handle_help)));
    options.addOption(
        Option("version", "", "print the version and the boards compiled in, and exit")
            .required(false)
            .repeatable(false)
            .callback(Callback(this, &TiltorServer::handle_version)));
    options.addOption(
        Option("mpf-config", "",
               "print an MPF machine config (config.yaml) of this machine for its LISY front "
               "end, and exit")
            .required(false)
            .repeatable(false)
            .callback(Callback(this, &TiltorServer::handle_mpf_config)));
    options.addOption(
        Option("safe-state", "",
               "drive every output of the configured machine low and every expander pin to an "
               "input, and exit (the service runs it after any end of the server)")
            .required(false)
            .repeatable(false)
            .callback(Callback(this, &TiltorServer::handle_safe_state)));
    options.addOption(
        Option("boot-config", "",
               "print the config.txt line that holds the machine's outputs on the Pi's header "
               "low from power-on, and exit")
            .required(false)
            .repeatable(false)
            .callback(Callback(this, &TiltorServer::handle_boot_config)));
    options.addOption(
        Option("check", "",
               "check the configured board and machine before the coils get power: what is "
               "found, switches closed at start, every problem with its fix; status 0 when the "
               "machine can be driven")
            .required(false)
            .repeatable(false)
            .callback(Callback(this, &TiltorServer::handle_check)));
    // setting.document is a pointer to the settings member that holds a document's name, or null
    // for a setting that is no document. A document that server_config.json has named no longer
    // equals NOT_SET, so its option becomes optional; one named nowhere makes Poco reject the
    // command line.
    for (const auto& setting : ServerSettings::definitions()) {
        // The safe state needs no document: it goes by the record, else the working folder's.
        const bool required =
            !safe_state_run && setting.document && settings.*setting.document == NOT_SET;
        options.addOption(Option(setting.name, setting.short_name, setting.help)
                              .required(required)
                              .repeatable(false)
                              .argument(setting.argument)
                              .callback(Callback(this, &TiltorServer::handle_option)));
    }
}

std::string TiltorServer::version() {
    return "tiltor_server " TILTOR_VERSION " (boards: " + gpio::compiled_board_list() + ")";
}

void TiltorServer::handle_version(const std::string&, const std::string&) {
    std::cout << version() << std::endl;
    mode = Mode::version;
    // Options after this one are not looked at, and Poco skips its check for required options, so
    // the version can be printed in a folder without any document.
    stopOptionsProcessing();
}

// Like the three handlers below, this only notes the mode. Processing goes on, so options that
// follow still reach the settings before main() uses them, and of several mode options the last
// one counts.
void TiltorServer::handle_mpf_config(const std::string&, const std::string&) {
    mode = Mode::mpf_config;
}

// Sets only what main() runs. The leniency towards bad settings comes from safe_state_run, which
// the constructor needs before any option is read, so whoever creates the server has to pass it
// separately.
void TiltorServer::handle_safe_state(const std::string&, const std::string&) {
    mode = Mode::safe_state;
}

void TiltorServer::handle_check(const std::string&, const std::string&) { mode = Mode::check; }

void TiltorServer::handle_boot_config(const std::string&, const std::string&) {
    mode = Mode::boot_config;
}

// Collects what the machine takes from the settings. The log is not set here: build_machine() adds
// it once the driver log exists.
machine::Options TiltorServer::machine_options() {
    machine::Options options;
    options.board = settings.board_settings();
    options.scan = settings.scan_options();
    options.rules_at_run_time = settings.lisy_port != 0;  // MPF sets its rules at run time
    options.output_record = settings.output_record_path();
    options.reports = server_log;
    // Called by the machine, possibly long after this method has returned, so it captures the
    // server and reads the setting at that moment. Ending through service_end both requests
    // termination and makes serve() return a failure status.
    options.heartbeat_stopped = [this](const std::string& why) {
        if (settings.heartbeat_stop_ends)
            service_end.end("the heartbeat stopped for good (" + why + ")");
    };
    return options;
}

void TiltorServer::handle_help(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("OPTIONS");
    help.setHeader(
        "The Tiltor-Server. The machine's documents lie in the working directory or are named "
        "by options; server_config.json in the working directory may set every option.");
    // An 80-column terminal; each option's text under it, as long option names would leave
    // the text a narrow column.
    help.setWidth(79);
    help.setIndent(8);
    help.format(std::cout);
    stopOptionsProcessing();
    mode = Mode::help;
}

// Poco calls this after the options have been processed and before main(), so the mode and the
// settings are final here.
void TiltorServer::initialize(Poco::Util::Application& self) {
    // The modes that return here get no machine: main() passes their functions the settings at
    // most.
    if (mode != Mode::serve && mode != Mode::help) {  // nothing to serve
        ServerApplication::initialize(self);
        return;
    }
    {
        // Before the machine's real-time threads start: their stacks small, made locked.
        std::optional<service::MemoryLock> locked;
        // The lock object lasts for this block only, so build_machine(), which starts the threads,
        // has to stay inside it. A refused lock is a warning, not an error: the server runs on
        // without it.
        if (settings.lock_memory) locked.emplace(REAL_TIME_STACK_BYTES);
        if (locked && !locked->refused().empty()) {
            TILTOR_LOG(*server_log, warning)
                << "lock-memory: " + locked->refused() +
                       "; page faults may stall the scanner. Grant CAP_IPC_LOCK and "
                       "an unlimited RLIMIT_MEMLOCK (the systemd unit's LimitMEMLOCK).";
        }
        build_machine();
    }
    ServerApplication::initialize(self);
}

void TiltorServer::build_machine() {
    const ServerSettings& s = settings;
    // Created before the machine, which gets it through its options. The cast comes before the
    // multiplication, so the product is computed in size_t: a setting of 1000 gives 1,024,000
    // bytes.
    driver_log = std::make_shared<utility::DriverLog>(utility::DriverLogSettings{
        s.log_warnings_only, static_cast<size_t>(s.log_file_kilobytes) * 1024, s.log_files});
    machine::Options options = machine_options();
    options.log = driver_log;
    // A fault in a document or the board reaches us as an exception from the constructor;
    // or_exit() turns it into one logged line and status 1.
    or_exit([&] { machine = std::make_unique<machine::Machine>(s.documents(), options); });
}

// Null stands for "no LISY", and serve() and status() rely on that. Only the network library's
// system errors are caught here; another exception passes on to the caller.
std::unique_ptr<lisy::LisyServer> TiltorServer::build_lisy(NetworkLoop& network) {
    if (settings.lisy_port == 0) return nullptr;
    const int port = ServerSettings::bind_port(settings.lisy_port);
    try {
        auto server = std::make_unique<lisy::LisyServer>(*machine, network.context(),
                                                         settings.lisy_address, port, *driver_log,
                                                         settings.lisy_document_rules_aside);
        // The address is logged with the port the server reports once it exists, not with the one
        // that was asked for.
        TILTOR_LOG(*server_log, info)
            << "LISY (MPF): " + settings.lisy_address + ":" + std::to_string(server->port());
        return server;
    } catch (const boost::system::system_error& error) {
        TILTOR_LOG(*server_log, error) << "lisy-port: cannot listen on " + settings.lisy_address +
                                              ":" + std::to_string(port) + ": " +
                                              error.code().message();
        end_process(1);
    }
}

// Defined in this source file, which is enough while build_machine() here is its caller; a use
// from another source file would need the definition in the header.
template <typename Build>
void TiltorServer::or_exit(Build build) {
    try {
        build();
    } catch (const std::exception& error) {
        TILTOR_LOG(*server_log, error) << error.what();
        end_process(1);
    }
}

// An empty variable counts as unset. serve() asks again whenever it needs a path, so the
// environment must not change during the run, or the sockets removed at the end would not be those
// opened at the start.
std::string TiltorServer::get_runtime_dir() const {
    const char* directory = std::getenv("XDG_RUNTIME_DIR");
    if (directory == nullptr || *directory == '\0') return DEFAULT_RUNTIME_DIR;
    return directory;
}

// The socket handed in is already listening, opened at the top of serve(). The status function is
// kept for later requests, so what it refers to must outlive this server.
std::unique_ptr<RequestGate> TiltorServer::build_output_server(
    const std::function<nlohmann::json()>& status, NetworkLoop& network,
    const Poco::Net::ServerSocket& listening) {
    return std::make_unique<RequestGate>(
        network.context(), listening, new CommandSocket(*machine, status, command_log),
        command_threads, gated_http_parameters(MAX_COMMAND_THREADS), gate_limits(),
        "Command socket", *server_log);
}

std::unique_ptr<RequestGate> TiltorServer::build_simulation_server(
    NetworkLoop& network, const Poco::Net::ServerSocket& listening) {
    // Without a simulated board the socket passed in is a default one that was never bound;
    // returning here keeps it from being used.
    if (!machine->simulated()) return nullptr;
    return std::make_unique<RequestGate>(
        network.context(), listening, new simulation::SimulationControls(*machine),
        simulation_threads, gated_http_parameters(MAX_SIMULATION_THREADS), gate_limits(),
        "Simulation socket", *server_log);
}

// There is no setting that turns the stream off: this returns a server or ends the process, so
// serve() can use the pointer without a test.
std::unique_ptr<stream::StreamServer> TiltorServer::build_stream_server(NetworkLoop& network) {
    const int port = ServerSettings::bind_port(settings.input_port);
    try {
        auto server = std::make_unique<stream::StreamServer>(
            machine->switch_events(), network.context(), port,
            static_cast<size_t>(settings.stream_backlog), *server_log);
        TILTOR_LOG(*server_log, info) << "Event stream: port " + std::to_string(server->port());
        return server;
    } catch (const boost::system::system_error& error) {
        TILTOR_LOG(*server_log, error) << "input-port: cannot listen on port " +
                                              std::to_string(port) + ": " + error.code().message();
        end_process(1);
    }
}

nlohmann::json TiltorServer::status(const stream::StreamServer& stream,
                                    const lisy::LisyServer* lisy_server) const {
    // Left empty without LISY, which tells server_status() that there is no client part to report.
    std::function<nlohmann::json()> lisy_client;
    if (lisy_server) {
        lisy_client = [lisy_server]() -> nlohmann::json {
            const auto client = lisy_server->client();
            const std::string peer = client.who.substr(client.who.rfind(' ') + 1);
            return {{"client", client.who.empty() ? nlohmann::json(nullptr) : nlohmann::json(peer)},
                    {"watchdog", client.watchdog},
                    {"holds_on_solenoids", client.holds_on_solenoids},
                    {"coil_limits", client.coil_limits}};
        };
    }
    return status::server_status(*machine, stream.statistics(), lisy_client);
}

// Null means no panel, and serve() tests for it. Whether the port was chosen decides how a failure
// ends: a default port that cannot be had costs only the panel, a chosen one ends the start.
std::unique_ptr<panel::PanelServer> TiltorServer::build_panel(
    const std::function<nlohmann::json()>& status, NetworkLoop& network) {
    if (settings.panel_port == 0) return nullptr;
    const int port = ServerSettings::bind_port(settings.panel_port);
    const std::string where = settings.panel_address + ":" + std::to_string(port);
    try {
        auto panel = std::make_unique<panel::PanelServer>(
            panel::PanelSources{*machine, status, command_log, settings.lisy_port != 0},
            network.context(), settings.panel_address, port, *server_log);
        TILTOR_LOG(*server_log, info) << "Panel: http://" + settings.panel_address + ":" +
                                             std::to_string(panel->port()) + "/";
        return panel;
    } catch (const Poco::Exception& error) {
        if (!settings.panel_port_chosen) {
            TILTOR_LOG(*server_log, warning)
                << "panel-port: the default port " + where + " is taken (" + error.displayText() +
                       "); running without the panel. Set panel-port to a free port "
                       "(or 0 for no panel) to choose.";
            return nullptr;
        }
        TILTOR_LOG(*server_log, error) << "panel-port: cannot listen on " + where + ": " +
                                              error.displayText() +
                                              " (panel-port 0 runs without the panel)";
        end_process(1);
    }
}

// Each case but serve ends the run with its own status and never reaches serve(), which needs the
// machine from initialize().
int TiltorServer::main(const std::vector<std::string>&) {
    switch (mode) {
        case Mode::help:
        case Mode::version:
            return EXIT_OK;
        case Mode::mpf_config:
            return mpf::print_mpf_config(settings, std::cout, *server_log);
        case Mode::safe_state:
            return safe_state::drive_safe_state(settings, *server_log);
        case Mode::check:
            return check::bring_up_check(settings, std::cout);
        case Mode::boot_config:
            return boot::print_boot_config(settings, std::cout, std::cerr);
        case Mode::serve:
            break;
    }
    return serve();
}

int TiltorServer::serve() {
    machine->start_watchdog(settings.watchdog);
    // The local sockets before any front end runs: a runtime directory or a socket that cannot
    // be had ends the start with nothing on the network loop yet.
    const Poco::Net::ServerSocket command_listening =
        listen_on_local_socket(socket_path(get_runtime_dir(), SOCKET_NAME));
    // The same condition is tested in build_simulation_server(), so the unbound socket of the
    // other branch goes unused.
    const Poco::Net::ServerSocket simulation_listening =
        machine->simulated()
            ? listen_on_local_socket(socket_path(get_runtime_dir(), SIMULATION_SOCKET_NAME))
            : Poco::Net::ServerSocket();
    // The stream's and LISY's: real-time, below the delivery that feeds it.
    NetworkLoop network(utility::threads::NETWORK.priority(settings.scan_priority),
                        [this](const std::string& why) {
                            TILTOR_LOG(*server_log, error) << "Network loop: " + why;
                        });
    // Declared before the guard and filled after it. Locals are destroyed in reverse order, so the
    // guard stops the loop before these two servers go, even when a later step throws.
    std::unique_ptr<stream::StreamServer> stream_server;
    std::unique_ptr<lisy::LisyServer> lisy_server;  // none without lisy-port
    // On every way out, a failed start's too: the loop has stopped before its front ends end.
    const StopsOnExit stop_network_first(network);
    stream_server = build_stream_server(network);
    // Captures the two pointers by reference and reads them at each call, so it can be made before
    // LISY is built. The stream has to exist for as long as anyone may call it.
    const std::function<nlohmann::json()> server_status = [&] {
        return status(*stream_server, lisy_server.get());
    };
    // Before the HTTP front ends, which report its client, and ended after them.
    lisy_server = build_lisy(network);
    auto panel = build_panel(server_status, network);
    auto output_server = build_output_server(server_status, network, command_listening);
    auto simulation_server = build_simulation_server(network, simulation_listening);
    // Each configured pair becomes one machine command made of strings: pin 5 and address 12 give
    // "simulated_wires", "5", "12" and an empty last field.
    for (const auto& [pin, address] : settings.simulated_wires) {
        machine->execute({"simulated_wires", std::to_string(pin), std::to_string(address), ""});
    }
    service::ServiceNotifier service(machine->progress(), [this](const std::string& stalled) {
        TILTOR_LOG(*server_log, critical) << "Watchdog: " + stalled;
    });
    TILTOR_LOG(*server_log, info) << "Server running!";
    const std::string runtime = get_runtime_dir();
    // Stays empty without a panel, and the guide then leaves out its line; the simulation path
    // below works the same way.
    const std::string panel_at =
        panel ? "http://" + settings.panel_address + ":" + std::to_string(panel->port()) + "/" : "";
    for (const auto& line :
         start_up_guide({socket_path(runtime, SOCKET_NAME),
                         simulation_server ? socket_path(runtime, SIMULATION_SOCKET_NAME) : "",
                         stream_server->port(), panel_at}))
        TILTOR_LOG(*server_log, info) << line;
    // Comes after the front ends are built and the simulated wires are set, so that readiness is
    // not reported for a start that can still fail on a port.
    service.ready();

    // Blocks the main thread until a signal arrives or service_end calls terminate(); both lead
    // through the same shutdown below.
    waitForTerminationRequest();
    service.stopping();
    // Outputs off first, held off while the commands still running end.
    machine->switch_off();
    network.stop();  // no request is taken or handed on from here
    panel.reset();
    output_server.reset();
    simulation_server.reset();
    // Waits for handlers still running in the pools. They may use the machine and ask for the
    // status, which reads the stream and LISY servers, so those three have to last until both
    // pools are idle.
    command_threads.joinAll();
    simulation_threads.joinAll();
    lisy_server.reset();
    stream_server.reset();
    remove_local_socket(socket_path(get_runtime_dir(), SOCKET_NAME));
    // Only after the front ends are gone, since they work on this machine. The object itself
    // remains, so it can still be asked whether it is simulated.
    machine->shutdown();
    if (machine->simulated()) {
        remove_local_socket(socket_path(get_runtime_dir(), SIMULATION_SOCKET_NAME));
    }
    // A run ended by service_end returns a failure status, so that whatever started the server can
    // tell it from a requested stop.
    return service_end.ended() ? EXIT_SOFTWARE : EXIT_OK;
}

}  // namespace tiltor_driver::server

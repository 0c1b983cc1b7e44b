/*
 * Takes one process from its settings to an orderly stop. The constructor applies
 * server_config.json, the option callbacks then apply the command line on top and pick a mode,
 * initialize builds the machine, and main either runs a mode that does one job and returns, or
 * starts the front ends and waits for a termination signal. Nearly every method reads the shared
 * settings, so they must be complete before build_machine runs. The machine pointer stays null in
 * the modes that initialize passes over, so main has to return from those before it touches the
 * machine. The front ends share one CommandTargets and are taken down in an order that keeps
 * whatever they still query alive.
 */
#include "networking/TiltorServer.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DriverFactory.h"
#include "gpio/Boards.h"
#include "networking/HttpParameters.h"
#include "networking/LineChannel.h"
#include "networking/LocalSocket.h"
#include "networking/MachineFiles.h"
#include "networking/ProcessExit.h"
#include "networking/TcpListener.h"
#include "networking/boot/BootConfig.h"
#include "networking/check/BringUpCheck.h"
#include "networking/mpf/MpfConfig.h"
#include "networking/output/OutputRequestHandlerFactory.h"
#include "networking/panel/PanelServer.h"
#include "networking/safe/SafeStateMode.h"
#include "networking/simulation/SimulationRequestHandlerFactory.h"
#include "utility/LoggerFactory.h"
#include "utility/RealTime.h"

namespace tiltor_driver::networking {
namespace {

const std::string GREEN = "\033[32m";
const std::string CYAN = "\033[36m";
const std::string RED = "\033[31m";
const std::string RESET = "\033[0m";
// Bound by reference rather than copied, so no copy depends on the order in which source files
// initialise their statics.
const std::string& NOT_SET = ServerSettings::NOT_SET;
// Only the label that tells settings.set where a value came from. The path that is opened is
// written out in parse_server_config_file, so a new file name has to be changed there too.
const std::string SERVER_CONFIG = "server_config.json";
const std::string COMMAND_LINE = "command line";

// Each limit is used twice, as the ceiling of a thread pool and in the HTTP parameters of the
// server on that pool, so the two stay equal.
constexpr int MAX_COMMAND_THREADS = 16;
constexpr int MAX_SIMULATION_THREADS = 4;

}  // namespace

const std::string TiltorServer::DEFAULT_RUNTIME_DIR = "/tmp/tiltor_driver-runtime/";
const std::string TiltorServer::SOCKET_NAME = "S.tiltor_driver";
const std::string TiltorServer::SIMULATION_SOCKET_NAME = "S.tiltor_driver.sim";

// The pools start with 2 and 1 threads and grow on demand to their limits. They are members
// because the HTTP servers only borrow them and must not outlive them.
TiltorServer::TiltorServer()
    : command_threads(2, MAX_COMMAND_THREADS), simulation_threads(1, MAX_SIMULATION_THREADS) {
    // After the application frame gave its start-up logger a console channel of its own.
    LineChannel::install();
    // Has to happen in the constructor: Poco calls defineOptions later, and that decides which
    // options are required from what the file has already set.
    parse_server_config_file();
}

// A missing or unreadable file is not fatal, since the command line can supply everything. A
// readable file with a bad value is fatal, because apply_setting ends the process. The path is
// relative to the working directory.
void TiltorServer::parse_server_config_file() {
    std::ifstream file("./server_config.json");
    if (!file.is_open()) {
        logger().information(CYAN + "server_config.json not specified!" + RESET);
        return;
    }
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        object = parser.parse(file).extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {  // Poco's exceptions too: a syntax error, no object
        // A null object stands for both failures, text that does not parse and a root that is not
        // an object, such as an array.
        object = nullptr;
    }
    if (!object) {
        logger().information(RED + "server_config.json not readable!" + RESET);
        return;
    }
    logger().information(CYAN + "Parsing server_config.json..." + RESET);
    std::vector<std::string> names;
    object->getNames(names);
    // Settings are applied in alphabetical order, whatever order the file lists them in, so the
    // log and the first reported error are the same for the same content.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const Poco::Dynamic::Var value = object->get(name);
        // Settings take text, as from the command line, so a JSON number 5963 becomes "5963" and a
        // JSON null becomes an empty string. The isEmpty test comes first because Poco throws when
        // an empty Var is converted.
        const std::string text = value.isEmpty() ? std::string() : value.convert<std::string>();
        if (!apply_setting(name, text, SERVER_CONFIG)) {
            logger().information("Configuration \"" + name + "\" is not known.");
        }
    }
}

// Both sources of settings come through here, so they get the same checks and the same log lines.
// False means only that the name is unknown; a known name with a bad value does not return.
bool TiltorServer::apply_setting(const std::string& name, const std::string& value,
                                 const std::string& source) {
    try {
        if (!settings.set(name, value, source)) return false;
    } catch (const config::ConfigError& error) {
        logger().error(error.what());
        end_process(1);
    }
    logger().information("Set " + name + " to " + value);
    // Asked for after the value is set: a non-empty text is a warning about this name, and the
    // setting still counts as applied.
    const std::string replaced = ServerSettings::replaced(name);
    if (!replaced.empty()) logger().warning(replaced);
    return true;
}

void TiltorServer::handle_option(const std::string& name, const std::string& value) {
    // The result can be ignored: the options that lead here are registered from
    // ServerSettings::definitions(), so their names come from the settings' own list.
    apply_setting(name, value, COMMAND_LINE);
}

// Poco calls this before it reads the arguments. The fixed options choose a mode, and the loop at
// the end adds one option for each setting, so a new entry in the definitions becomes a command
// line option without a change here.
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
    for (const auto& setting : ServerSettings::definitions()) {
        // The document member pointer is null for settings that are not document paths, and those
        // are never required. A document path is required only while it still holds NOT_SET: once
        // server_config.json has named it, the command line may leave it out.
        const bool required = setting.document && settings.*setting.document == NOT_SET;
        options.addOption(Option(setting.name, setting.short_name, setting.help)
                              .required(required)
                              .repeatable(false)
                              .argument(setting.argument)
                              .callback(Callback(this, &TiltorServer::handle_option)));
    }
}

std::string TiltorServer::version() {
    // TILTOR_VERSION must be a string literal, because the preprocessor joins it to its neighbours
    // before the board list is appended at run time.
    return "tiltor_server " TILTOR_VERSION " (boards: " + gpio::compiled_board_list() + ")";
}

void TiltorServer::handle_version(const std::string&, const std::string&) {
    std::cout << version() << std::endl;
    mode = Mode::version;
    // Stopping here also skips Poco's check for required options, so the version prints even when
    // no document is configured.
    stopOptionsProcessing();
}

void TiltorServer::handle_mpf_config(const std::string&, const std::string&) {
    // Option processing goes on, unlike for version and help: the documents may follow on the same
    // command line, and the required ones must still be checked. The other modes that only set
    // mode work the same way, and when several are given the last one handled decides.
    mode = Mode::mpf_config;
}

void TiltorServer::handle_safe_state(const std::string&, const std::string&) {
    mode = Mode::safe_state;
}

void TiltorServer::handle_check(const std::string&, const std::string&) { mode = Mode::check; }

void TiltorServer::handle_boot_config(const std::string&, const std::string&) {
    mode = Mode::boot_config;
}

// Works from the settings alone, since no Machine exists in this mode. The two callbacks route
// progress and errors to different log levels, and the result becomes the exit status.
int TiltorServer::drive_safe_state() {
    return safe::drive_safe_state(
        settings, [this](const std::string& line) { logger().information(line); },
        [this](const std::string& line) { logger().error(line); });
}

int TiltorServer::print_mpf_config() {
    const ServerSettings& s = settings;
    int port = s.lisy_port;
    // MPF needs a fixed number to connect to, and neither 0 (front end off) nor ANY_PORT (picked
    // at start) gives one. Either is replaced by 5963 in the printed config only; the setting
    // itself stays as it is, hence the warning.
    if (port == 0 || port == ServerSettings::ANY_PORT) {
        port = 5963;
        logger().warning(std::string("lisy-port is ") +
                         (s.lisy_port == 0 ? "0 (no LISY front end)" : "any (chosen at start)") +
                         ": the config names port 5963; set lisy-port to 5963 in "
                         "server_config.json so that MPF finds the machine");
    }
    try {
        std::cout << mpf::mpf_config({s.matrix_config, s.solenoid_config, s.lamp_config,
                                      s.sound_config, s.display_config, s.rule_config},
                                     s.lisy_address, port);
    } catch (const std::exception& error) {
        logger().error(error.what());
        return 1;
    }
    return EXIT_OK;
}

void TiltorServer::handle_help(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("OPTIONS");
    help.setHeader(
        "The Tiltor-Server, appropriate config-files must either be located in the actual folder"
        "    or the paths must be specified by commandline options.     The config file paths "
        "as well as the port settings can be specified in a file server_config.json");
    help.format(std::cout);
    stopOptionsProcessing();
    mode = Mode::help;
}

void TiltorServer::initialize(Poco::Util::Application& self) {
    // These modes must not build the drivers, which would take over the pins. Skipping
    // build_machine leaves machine null and also skips check_machine_files, so boot_config calls
    // that itself in main.
    if (mode != Mode::serve && mode != Mode::help) {  // nothing to serve
        ServerApplication::initialize(self);
        return;
    }
    build_machine();
    // After build_machine, because only memory that is already mapped gets locked. The scanner's
    // thread and the drivers' data have to exist by then.
    if (settings.lock_memory) lock_memory();
    ServerApplication::initialize(self);
}

void TiltorServer::check_config_file(const std::string& path) {
    std::ifstream file(path);
    std::string problem;
    if (!file.is_open()) {
        // errno is read straight after the failed open, before another library call can overwrite
        // it.
        problem = std::string("cannot be opened: ") + std::strerror(errno);
    } else {
        try {
            nlohmann::json document;
            file >> document;
            // The parsed document is thrown away, as this is only a test whose result is a message
            // naming the file. Each path below this point has a problem to report.
            return;
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    logger().error("Configuration file " + path + " " + problem);
    end_process(1);
}

// The rule document is left out because it is optional; build_rules checks it when one is
// configured.
void TiltorServer::check_machine_files() {
    const ServerSettings& s = settings;
    for (const auto* path : {&s.lamp_config, &s.solenoid_config, &s.sound_config, &s.display_config,
                             &s.input_config, &s.matrix_config}) {
        check_config_file(*path);
    }
}

// The order matters throughout: logging is set up before anything logs, the documents are checked
// before MachineFiles opens them, the outputs are recorded before they are driven, and the rules
// are built while the drivers are still held here.
void TiltorServer::build_machine() {
    const ServerSettings& s = settings;
    utility::LoggerFactory::set_level(s.log_warnings_only ? el::Level::Warning : el::Level::Info);
    // The cast comes before the multiplication, so the product is computed as size_t: 2048
    // kilobytes give 2097152 bytes.
    utility::LoggerFactory::set_file_limit(static_cast<size_t>(s.log_file_kilobytes) * 1024,
                                           s.log_files);
    check_machine_files();
    MachineFiles f(s);
    // Declared outside the lambda so that they outlive it; or_exit returns nothing, so the lambda
    // fills them by reference.
    std::shared_ptr<gpio::Board> board;
    Drivers drivers;
    // Before anything is driven: a crash from here on leaves the record for the safe state.
    safe::record_outputs(s, [this](const std::string& line) { logger().warning(line); });
    or_exit([&] {
        board = gpio::make_board(s.board_settings());
        drivers = get_Drivers(f.pins, f.matrix, f.solenoids, f.lamps, f.sounds, f.displays,
                              s.scan_options(), board);
    });
    auto rules = build_rules(drivers);
    // The moves come last: build_rules has just read drivers.input and drivers.output, which are
    // not to be used through this variable afterwards.
    machine = std::make_unique<Machine>(std::move(board), std::move(drivers), std::move(rules));
}

void TiltorServer::lock_memory() {
    // What is mapped now, the scanner's stack included. Not MCL_FUTURE: that would pin every
    // later connection thread's whole stack (8 MiB each) in memory.
    if (mlockall(MCL_CURRENT) != 0) {
        // strerror(errno) has to describe the mlockall call just made. The run goes on after a
        // refusal, only without the protection from page faults.
        logger().warning(std::string("lock-memory: mlockall refused (") + std::strerror(errno) +
                         "); page faults may stall the scanner. Grant CAP_IPC_LOCK or a larger "
                         "RLIMIT_MEMLOCK (the systemd unit's LimitMEMLOCK).");
    }
}

// There are three cases. Without a document and without LISY there is no engine, and callers get
// null. Without a document but with LISY there is an engine with no rules, for MPF to fill. With a
// document the engine starts with its rules, and a fault in it ends the process.
std::shared_ptr<rules::RuleEngine> TiltorServer::build_rules(const Drivers& drivers) {
    // One step below the scan priority. The event stream asks for two steps and the heartbeat for
    // four, so these offsets should be changed together.
    const int bus_priority = utility::priority_below(settings.scan_priority, 1);
    if (settings.rule_config.empty()) {
        if (settings.lisy_port == 0) return nullptr;
        std::istringstream none(R"({"rules": []})");  // MPF sets its rules at run time
        return rules::get_RuleEngine(none, drivers.input, drivers.output, bus_priority);
    }
    check_config_file(settings.rule_config);
    std::ifstream document(settings.rule_config);
    std::shared_ptr<rules::RuleEngine> engine;
    or_exit([&] {
        engine = rules::get_RuleEngine(document, drivers.input, drivers.output, bus_priority);
    });
    return engine;
}

std::unique_ptr<lisy::LisyServer> TiltorServer::build_lisy(const CommandTargets& targets) {
    if (settings.lisy_port == 0) return nullptr;
    const int port = ServerSettings::bind_port(settings.lisy_port);
    try {
        // The dereference of targets.lisy relies on command_targets, which fills the numbering
        // under the same condition, lisy_port not 0. Both tests must stay the same.
        auto server = std::make_unique<lisy::LisyServer>(
            *targets.lisy,  // the numbering the panel shows
            machine->output(), machine->input(), machine->rules(), settings.lisy_address, port,
            settings.lisy_document_rules_aside);
        logger().information("LISY (MPF): " + settings.lisy_address + ":" +
                             std::to_string(server->port()));
        return server;
    } catch (const boost::system::system_error& error) {
        logger().error("lisy-port: cannot listen on " + settings.lisy_address + ":" +
                       std::to_string(port) + ": " + error.code().message());
        end_process(1);
    }
}

template <typename Build>
void TiltorServer::or_exit(Build build) {
    try {
        build();
    } catch (const std::exception& error) {
        logger().error(error.what());
        end_process(1);
    }
}

std::string TiltorServer::get_runtime_dir() const {
    const char* directory = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. Another value is returned unchanged, usually without a
    // trailing slash, while the default ends with one, so socket_path is given both forms.
    if (directory == nullptr || *directory == '\0') return DEFAULT_RUNTIME_DIR;
    return directory;
}

std::unique_ptr<Poco::Net::HTTPServer> TiltorServer::build_output_server(
    const CommandTargets& targets) {
    Poco::Net::ServerSocket socket =
        listen_on_local_socket(socket_path(get_runtime_dir(), SOCKET_NAME));
    // Poco's server takes ownership of the factory but only borrows the thread pool. It accepts
    // nothing until main calls start.
    return std::make_unique<Poco::Net::HTTPServer>(new OutputRequestHandlerFactory(targets),
                                                   command_threads, socket,
                                                   http_parameters(MAX_COMMAND_THREADS));
}

std::unique_ptr<Poco::Net::HTTPServer> TiltorServer::build_simulation_server() {
    const auto simulated = simulated_board();
    // On real hardware there is nothing to simulate, so no socket is created and main has to test
    // the result for null.
    if (!simulated) return nullptr;
    Poco::Net::ServerSocket socket =
        listen_on_local_socket(socket_path(get_runtime_dir(), SIMULATION_SOCKET_NAME));
    return std::make_unique<Poco::Net::HTTPServer>(
        new simulation::SimulationRequestHandlerFactory(simulated), simulation_threads, socket,
        http_parameters(MAX_SIMULATION_THREADS));
}

std::shared_ptr<gpio::SimulatedBoard> TiltorServer::simulated_board() const {
    return std::dynamic_pointer_cast<gpio::SimulatedBoard>(machine->board());
}

std::unique_ptr<stream::StreamServer> TiltorServer::build_stream_server() {
    const int port = ServerSettings::bind_port(settings.input_port);
    try {
        auto server = std::make_unique<stream::StreamServer>(
            machine->input(), port, static_cast<size_t>(settings.stream_backlog),
            utility::priority_below(settings.scan_priority, 2));
        logger().information("Event stream: port " + std::to_string(server->port()));
        return server;
    } catch (const boost::system::system_error& error) {
        logger().error("input-port: cannot listen on port " + std::to_string(port) + ": " +
                       error.code().message());
        end_process(1);
    }
}

// The status keeps a callback that refers to the stream server, so that server must outlive every
// front end that can ask for the status. main ends the HTTP front ends before it resets the
// stream.
CommandTargets TiltorServer::command_targets(const stream::StreamServer& stream) {
    std::function<nlohmann::json()> lisy_client;
    if (settings.lisy_port != 0) {
        // The front end is built after the status and ended after every HTTP front end.
        lisy_client = [this]() -> nlohmann::json {
            // True between the building of the status and the assignment in main. The JSON null
            // says that there is no front end yet.
            if (!lisy_server) return nullptr;
            const auto client = lisy_server->client();
            // Keeps the last word of who: "a b" gives "b". Without a space rfind returns npos,
            // npos + 1 wraps to 0, and the whole text is kept; an empty who is reported as null
            // below.
            const std::string peer = client.who.substr(client.who.rfind(' ') + 1);
            return {{"client", client.who.empty() ? nlohmann::json(nullptr) : nlohmann::json(peer)},
                    {"watchdog", client.watchdog},
                    {"holds_on_solenoids", client.holds_on_solenoids}};
        };
    }
    auto status = std::make_shared<status::ServerStatus>(
        machine->input(), machine->output(), machine->board(), machine->rules(),
        machine->watchdog(), [&stream] { return stream.statistics(); }, lisy_client);
    std::shared_ptr<const lisy::Numbering> numbering;
    // Made only for LISY, and build_lisy and the panel share this one object, so both show the
    // same numbers.
    if (settings.lisy_port != 0) {
        numbering = std::make_shared<lisy::Numbering>(
            lisy::Numbering::from_documents(settings.lamp_config, settings.solenoid_config));
    }
    return {machine->output(), machine->input(), machine->rules(), machine->watchdog(),
            command_log,       status,           numbering};
}

std::unique_ptr<panel::PanelServer> TiltorServer::build_panel(const CommandTargets& targets) {
    if (settings.panel_port == 0) return nullptr;
    const int port = ServerSettings::bind_port(settings.panel_port);
    const std::string where = settings.panel_address + ":" + std::to_string(port);
    try {
        auto panel = std::make_unique<panel::PanelServer>(targets, simulated_board(),
                                                          settings.panel_address, port);
        logger().information("Panel: http://" + settings.panel_address + ":" +
                             std::to_string(panel->port()) + "/");
        return panel;
    } catch (const Poco::Exception& error) {
        // The default port was nobody's choice, so a clash on it costs only the panel. A port that
        // was set on purpose ends the process instead of leaving the user without the panel they
        // asked for.
        if (!settings.panel_port_chosen) {
            logger().warning("panel-port: the default port " + where + " is taken (" +
                             error.displayText() +
                             "); running without the panel. Set panel-port to a free port "
                             "(or 0 for no panel) to choose.");
            return nullptr;
        }
        logger().error("panel-port: cannot listen on " + where + ": " + error.displayText() +
                       " (panel-port 0 runs without the panel)");
        end_process(1);
    }
}

// Each entry pairs a name with a counter that must keep rising while its thread works; a counter
// that stands still means a stalled thread. The lambdas hold shared pointers by value, so the
// drivers stay alive as long as someone polls them. Both the service notifier and the heartbeat
// pin use this list.
std::vector<service::ServiceNotifier::Heartbeat> TiltorServer::heartbeats() const {
    const auto input = machine->input();
    const auto output = machine->output();
    std::vector<service::ServiceNotifier::Heartbeat> all{
        {"the scanner", [input] { return input->get_scan_statistics().passes; }},
        {"the pulse timer", [output] { return output->get_pulse_timer_turns(); }},
        // A pass over displays with digits takes a millisecond a digit: each digit counts.
        {"the display refresh",
         [output] { return output->get_refresh_passes() + output->get_display_digits(); }}};
    const auto board = machine->board();
    const size_t buses = board->bus_statistics().size();
    for (size_t bus = 0; bus < buses; ++bus) {
        all.push_back({"the I2C bus's owner", [board, bus] {
                           const auto statistics = board->bus_statistics();
                           // Each poll takes a fresh snapshot. Should it hold fewer buses than
                           // were counted here, the entry reports 0 instead of reading past the
                           // end.
                           return bus < statistics.size() ? statistics[bus].turns : 0;
                       }});
    }
    return all;
}

std::unique_ptr<safety::Heartbeat> TiltorServer::build_heartbeat() const {
    // Any negative number means no heartbeat; pin 0 is a real pin and gets one.
    if (settings.heartbeat_pin < 0) return nullptr;
    logger().information("Heartbeat: pin " + std::to_string(settings.heartbeat_pin) +
                         " toggles every 0.5 ms while every real-time thread goes on");
    return std::make_unique<safety::Heartbeat>(
        machine->board(), settings.heartbeat_pin, heartbeats(),
        safety::Heartbeat::Options{std::chrono::microseconds(500), std::chrono::milliseconds(15),
                                   utility::priority_below(settings.scan_priority, 4)},
        [this](const std::string& stalled) { logger().critical("Heartbeat: " + stalled); });
}

// The start order follows the dependencies: the stream first, because the status refers to it,
// then the targets, then the front ends that take them. The stop order after the wait runs nearly
// the other way round.
int TiltorServer::main(const std::vector<std::string>&) {
    // From here to the boot_config branch each mode returns before the machine is used.
    if (mode == Mode::help || mode == Mode::version) return EXIT_OK;
    if (mode == Mode::mpf_config) return print_mpf_config();
    if (mode == Mode::safe_state) return drive_safe_state();
    if (mode == Mode::check) return check::bring_up_check(settings, std::cout);
    if (mode == Mode::boot_config) {
        check_machine_files();
        return boot::print_boot_config(settings, std::cout, std::cerr);
    }
    // Its thread logs: it starts once the application's logger is set up.
    machine->start_watchdog(settings.watchdog, [this] {
        logger().warning("Watchdog: no command for " + std::to_string(settings.watchdog.count()) +
                         " ms, flipper relays switched off and switch rules disabled");
    });
    auto stream_server = build_stream_server();
    const CommandTargets targets = command_targets(*stream_server);
    // Before the HTTP front ends, which report its client, and ended after them.
    lisy_server = build_lisy(targets);
    auto panel = build_panel(targets);
    auto output_server = build_output_server(targets);
    output_server->start();
    auto simulation_server = build_simulation_server();
    if (simulation_server) simulation_server->start();
    // The wires come from the settings and join an output pin to a switch address on the simulated
    // board. On a real board the pointer is null and the setting has no effect.
    if (const auto simulated = simulated_board()) {
        for (const auto& [pin, address] : settings.simulated_wires) simulated->wire(pin, address);
    }
    service::ServiceNotifier service(heartbeats(), [this](const std::string& stalled) {
        logger().critical("Watchdog: " + stalled);
    });
    auto heartbeat = build_heartbeat();
    logger().information("Server running!");
    // Reported only once every front end is listening, so a service that waits for this one finds
    // its sockets there.
    service.ready();

    // Blocks the main thread until a termination signal arrives; until then the threads started
    // above do all the work.
    waitForTerminationRequest();
    service.stopping();
    // Outputs off first, held off while the commands still running end.
    machine->switch_off();
    heartbeat.reset();  // before the real-time threads stop: they are not hung
    panel.reset();
    // The output server goes down in three steps: stop accepts no new connections, joinAll waits
    // for the requests that still run on the pool, and only then is the server they use destroyed.
    output_server->stop();
    command_threads.joinAll();
    output_server.reset();
    // Both HTTP front ends have ended by now. Their status callback reads this pointer from its
    // own thread, so an earlier reset would pull it away during a request.
    lisy_server.reset();
    remove_local_socket(socket_path(get_runtime_dir(), SOCKET_NAME));
    if (simulation_server) simulation_server->stop();
    // Late enough that no front end can still ask for the stream's statistics, and before the
    // shutdown of the input driver it listens to.
    stream_server.reset();
    machine->shutdown();
    // Asked after the shutdown, so the line shows what the pins were left at.
    if (const auto simulated = simulated_board()) {
        logger().information("Simulated board: output pins high after shutdown: " +
                             simulation::high_output_pins(*simulated));
    }
    if (simulation_server) {
        simulation_server.reset();
        remove_local_socket(socket_path(get_runtime_dir(), SIMULATION_SOCKET_NAME));
    }
    return EXIT_OK;
}

}  // namespace tiltor_driver::networking

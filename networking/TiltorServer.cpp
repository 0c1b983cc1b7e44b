#include "networking/TiltorServer.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "DriverFactory.h"
#include "networking/LocalSocket.h"
#include "networking/input/InputSocketHandlerFactory.h"
#include "networking/output/OutputRequestHandlerFactory.h"
#include "utility/ProcessExit.h"
#ifdef TILTOR_GPIO_SIMULATED
#include "networking/simulation/SimulationRequestHandlerFactory.h"
#endif

namespace tiltor_driver::networking {
namespace {

const std::string GREEN = "\033[32m";
const std::string CYAN = "\033[36m";
const std::string RED = "\033[31m";
const std::string RESET = "\033[0m";
const std::string NOT_SET = "Not set";

constexpr int MAX_STREAM_CLIENTS = 256;
constexpr int MAX_COMMAND_THREADS = 16;
constexpr int MAX_SIMULATION_THREADS = 4;
constexpr std::chrono::milliseconds STREAM_SHUTDOWN_TIMEOUT(1000);

}  // namespace

const std::string TiltorServer::DEFAULT_RUNTIME_DIR = "/tmp/tiltor_driver-runtime/";
const std::string TiltorServer::SOCKET_NAME = "S.tiltor_driver";
const std::string TiltorServer::SIMULATION_SOCKET_NAME = "S.tiltor_driver.sim";

TiltorServer::TiltorServer()
    : input_port(9980),
      output_port(9981),
      help_requested(false),
      input_config(NOT_SET),
      matrix_config(NOT_SET),
      lamp_config(NOT_SET),
      solenoid_config(NOT_SET),
      sound_config(NOT_SET),
      display_config(NOT_SET),
      stream_threads(2, MAX_STREAM_CLIENTS),
      command_threads(2, MAX_COMMAND_THREADS),
      simulation_threads(1, MAX_SIMULATION_THREADS),
      stream_connections(std::make_shared<input::ConnectionRegistry>()) {
    parse_server_config_file();
}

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
        object = nullptr;
    }
    if (!object) {
        logger().information(RED + "server_config.json not readable!" + RESET);
        return;
    }
    logger().information(CYAN + "Parsing server_config.json..." + RESET);
    std::vector<std::string> names;
    object->getNames(names);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const Poco::Dynamic::Var value = object->get(name);
        handle_config_file(name, value.isEmpty() ? std::string() : value.convert<std::string>());
    }
}

void TiltorServer::handle_config_file(const std::string& name, const std::string& value) {
    std::string* const paths[] = {&input_config,    &matrix_config, &lamp_config,
                                  &solenoid_config, &sound_config,  &display_config};
    const char* const path_names[] = {"input-config",    "matrix-config", "lamp-config",
                                      "solenoid-config", "sound-config",  "display-config"};
    bool known = false;
    for (size_t i = 0; i < std::size(paths); ++i) {
        if (name == path_names[i]) {
            *paths[i] = value;
            known = true;
        }
    }
    if (name == "input-port" || name == "output-port") {
        // Like strtol: leading blanks and a sign, then digits up to the first other character.
        (name == "input-port" ? input_port : output_port) =
            static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        known = true;
    }
    if (!known) {
        logger().information("Configuration \"" + name + "\" is not known.");
        return;
    }
    logger().information("Set " + name + " to " + value);
}

void TiltorServer::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);
    using Poco::Util::Option;
    using Callback = Poco::Util::OptionCallback<TiltorServer>;
    options.addOption(Option("help", "h", "display argument help information")
                          .required(false)
                          .repeatable(false)
                          .callback(Callback(this, &TiltorServer::handle_help)));
    struct Setting {
        const char* name;
        const char* short_name;
        const char* argument;
        bool required;
        std::string help;
    };
    auto where = [](const std::string& what) {
        return "Specify where the " + what +
               " file is located. Only needed when not in this folder.";
    };
    const Setting settings[] = {
        {"input-port", "i", "input-port", false,
         "Define the port for the TCP-Input-Server, which represents the flipper inputs. "
         "Default 9980"},
        {"output-port", "o", "output-port", false,
         "Define the port for the HTTP-Output-Server, which represents the flipper outputs. "
         "Default 9981"},
        {"input-config", "I", "input-config", input_config == NOT_SET, where("input-config")},
        {"matrix-config", "M", "matric-config", matrix_config == NOT_SET, where("matrix-config")},
        {"lamp-config", "L", "lamp-config", lamp_config == NOT_SET, where("lamp-config")},
        {"solenoid-config", "N", "solenoid-config", solenoid_config == NOT_SET,
         where("solenoid-config")},
        {"sound-config", "S", "sound-config", sound_config == NOT_SET, where("sound-config")},
        {"display-config", "D", "display-config", display_config == NOT_SET,
         where("display-config")},
    };
    for (const auto& setting : settings) {
        options.addOption(Option(setting.name, setting.short_name, setting.help)
                              .required(setting.required)
                              .repeatable(false)
                              .argument(setting.argument)
                              .callback(Callback(this, &TiltorServer::handle_config_file)));
    }
}

void TiltorServer::handle_help(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("OPTIONS");
    help.setHeader(
        "The Tiltor-Server, appropriate config-files must either be located in the actual folder"
        "    or the paths must be specified by commandline options.     The config file paths "
        "as well as the port settings can be specified in a a file server_config.json");
    help.format(std::cout);
    stopOptionsProcessing();
    help_requested = true;
}

void TiltorServer::initialize(Poco::Util::Application& self) {
    initialize_output_driver();
    initialize_input_driver();
    ServerApplication::initialize(self);
}

void TiltorServer::check_config_file(const std::string& path) {
    std::ifstream file(path);
    std::string problem;
    if (!file.is_open()) {
        problem = std::string("cannot be opened: ") + std::strerror(errno);
    } else {
        try {
            nlohmann::json document;
            file >> document;
            return;
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    logger().error("Configuration file " + path + " " + problem);
    utility::end_process(1);
}

void TiltorServer::initialize_output_driver() {
    for (const auto* path : {&lamp_config, &solenoid_config, &sound_config, &display_config}) {
        check_config_file(*path);
    }
    std::ifstream lamps(lamp_config), solenoids(solenoid_config), sounds(sound_config),
        displays(display_config);
    try {
        output_driver = get_OutputDriver(solenoids, lamps, sounds, displays);
    } catch (const std::exception& error) {
        logger().error(error.what());
        utility::end_process(1);
    }
}

void TiltorServer::initialize_input_driver() {
    for (const auto* path : {&input_config, &matrix_config}) check_config_file(*path);
    std::ifstream pins(input_config), matrix(matrix_config);
    try {
        input_driver = get_InputDriver(pins, matrix);
    } catch (const std::exception& error) {
        logger().error(error.what());
        utility::end_process(1);
    }
}

std::string TiltorServer::get_runtime_dir() const {
    const char* directory = std::getenv("XDG_RUNTIME_DIR");
    if (directory == nullptr || *directory == '\0') return DEFAULT_RUNTIME_DIR;
    return directory;
}

std::unique_ptr<Poco::Net::HTTPServer> TiltorServer::build_output_server() {
    Poco::Net::ServerSocket socket =
        listen_on_local_socket(socket_path(get_runtime_dir(), SOCKET_NAME));
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    parameters->setMaxThreads(MAX_COMMAND_THREADS);
    return std::make_unique<Poco::Net::HTTPServer>(new OutputRequestHandlerFactory(output_driver),
                                                   command_threads, socket, parameters);
}

std::unique_ptr<Poco::Net::HTTPServer> TiltorServer::build_simulation_server() {
#ifdef TILTOR_GPIO_SIMULATED
    Poco::Net::ServerSocket socket =
        listen_on_local_socket(socket_path(get_runtime_dir(), SIMULATION_SOCKET_NAME));
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    parameters->setMaxThreads(MAX_SIMULATION_THREADS);
    return std::make_unique<Poco::Net::HTTPServer>(
        new simulation::SimulationRequestHandlerFactory(), simulation_threads, socket, parameters);
#else
    return nullptr;
#endif
}

std::unique_ptr<Poco::Net::TCPServer> TiltorServer::build_input_server() {
    const int port = config().getInt("TiltorServer.port", input_port);
    Poco::Net::TCPServerParams::Ptr parameters = new Poco::Net::TCPServerParams;
    parameters->setMaxThreads(MAX_STREAM_CLIENTS);
    parameters->setMaxQueued(MAX_STREAM_CLIENTS);
    return std::make_unique<Poco::Net::TCPServer>(
        new input::InputSocketHandlerFactory(input_driver, stream_connections), stream_threads,
        Poco::Net::ServerSocket(static_cast<Poco::UInt16>(port)), parameters);
}

void TiltorServer::stop_stream_connections(std::unique_ptr<Poco::Net::TCPServer>& input_server) {
    input_server->stop();
    stream_connections->close_all();
    if (!stream_connections->wait_until_empty(STREAM_SHUTDOWN_TIMEOUT)) {
        logger().warning("Some event stream connections did not end in time");
    }
    input_server.reset();
}

int TiltorServer::main(const std::vector<std::string>&) {
    if (help_requested) return EXIT_OK;
    auto output_server = build_output_server();
    output_server->start();
    auto simulation_server = build_simulation_server();
    if (simulation_server) simulation_server->start();
    auto input_server = build_input_server();
    input_server->start();
    logger().information("Server running!");

    waitForTerminationRequest();

    output_driver->deactivate_all_lamps();
    output_driver->deactivate_displays();
    output_server->stop();
    if (simulation_server) simulation_server->stop();
    stop_stream_connections(input_server);
    simulation_server.reset();
    output_server.reset();
    return EXIT_OK;
}

}  // namespace tiltor_driver::networking

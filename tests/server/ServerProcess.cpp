/*
 * Runs the server binary as a child process in a temporary directory of its own and watches it
 * through the file its output goes to. The constructor copies the example files and rewrites the
 * port settings; start() then spawns the binary with an adjusted environment. The waits, the port
 * getters and the pin report read that file afresh through output(), so a port is known only once
 * the server has printed it. pid tracks the child: start() sets it, wait_for_exit() resets it
 * after collecting the exit, and the destructor kills a child that is left.
 */
#include "server/ServerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare environ; start() passes its entries on to the child.
extern char** environ;

namespace tiltor_test {
namespace fs = std::filesystem;

ServerProcess::ServerProcess() {
    std::string pattern = (fs::temp_directory_path() / "tiltor-server-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X characters in place, so pattern must be a
    // writable string and holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    working_directory = pattern;
    runtime = working_directory + "/run";
    for (const auto& entry : fs::directory_iterator(TILTOR_EXAMPLES_DIR)) {
        fs::copy(entry.path(), fs::path(working_directory) / entry.path().filename());
    }
    std::ifstream in(working_directory + "/server_config.json");
    auto config = nlohmann::json::parse(in);
    // Tests run side by side: each server binds ports the system chooses.
    for (const char* setting : {"input-port", "panel-port", "lisy-port"}) config[setting] = "any";
    const std::string text = config.dump(2);
    write_file("server_config.json", text);
}

ServerProcess::~ServerProcess() {
    // The check matters because kill() with -1 would signal every process the user may reach.
    // Waiting after SIGKILL makes sure the server is gone before its directory is removed.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(working_directory, ignored);
}

bool ServerProcess::emulated() {
    const char* emulator = std::getenv("TILTOR_TEST_EMULATOR");
    // A variable set to nothing counts as not set.
    return emulator != nullptr && *emulator != '\0';
}

void ServerProcess::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    // The emulator, if there is one, becomes the program to run and the server's path its first
    // argument.
    if (emulated()) words.push_back(std::getenv("TILTOR_TEST_EMULATOR"));
    words.push_back(TILTOR_SERVER_PATH);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    // The same holds for envp and variables below.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> chosen = environment;
    // emplace() keeps a value the test has set, even an empty one, so "0" is only the default. The
    // runtime directory below is assigned and replaces any earlier value.
    chosen.emplace("TILTOR_GPIO_LOG", "0");
    chosen["XDG_RUNTIME_DIR"] = runtime_directory();
    std::vector<std::string> variables;
    for (const auto& [name, value] : chosen) variables.push_back(name + "=" + value);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // An inherited variable is dropped when its name is already chosen, so the child never
        // sees two entries for one name. For "HOME=/root" the name compared is "HOME".
        if (chosen.count(entry.substr(0, entry.find('='))) == 0) variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string log = working_directory + "/server.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating the file keeps a second start from finding "Server running!" in the output of the
    // first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so standard output is already the file here.
    // Sharing one descriptor gives both streams one file offset, and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The working directory of the child: the example machine's copy.
    const std::string previous = fs::current_path();
    // The child inherits the directory at the spawn. The change affects the whole test process, so
    // it is undone right after.
    fs::current_path(working_directory);
    // posix_spawn() does not search PATH, so argv[0] has to be a path, and a relative one would
    // not be looked up from the test's own directory.
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) throw std::runtime_error("cannot start " + words[0]);
}

void ServerProcess::start_and_wait(const std::vector<std::string>& arguments) {
    start(arguments);
    if (!wait_for_output("Server running!")) {
        throw std::runtime_error("the server did not start:\n" + output());
    }
}

bool ServerProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is looked for before the clock is checked, so output already there succeeds even
    // with a zero timeout.
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// The number after `prefix` in the server's output ("Event stream: port 41234").
int port_after(const std::string& output, const std::string& prefix) {
    const auto at = output.find(prefix);
    if (at == std::string::npos) {
        throw std::runtime_error("the server names no port after \"" + prefix + "\":\n" + output);
    }
    // stoi() stops at the first character that is not a digit, so the rest of the output does no
    // harm.
    return std::stoi(output.substr(at + prefix.size()));
}

}  // namespace

int ServerProcess::port() const { return port_after(output(), "Event stream: port "); }
int ServerProcess::panel_port() const {
    // "Panel: http://<address>:<port>/", whatever address it listens on.
    const std::string text = output();
    const auto at = text.find("Panel: http://");
    const auto slash = text.find('/', at == std::string::npos ? 0 : at + 14);
    const auto colon = text.rfind(':', slash);
    if (at == std::string::npos || slash == std::string::npos || colon < at) {
        throw std::runtime_error("the server names no panel port:\n" + text);
    }
    return std::stoi(text.substr(colon + 1));
}
int ServerProcess::lisy_port() const { return port_after(output(), "LISY (MPF): 127.0.0.1:"); }

void ServerProcess::signal(int number) { kill(pid, number); }

int ServerProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // pid is kept on a timeout, so the test can wait again and the destructor can still kill
        // the server.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The system may give a collected process number to another process, so it must not be
    // signalled again.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string ServerProcess::output() const {
    std::ifstream in(working_directory + "/server.out");
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ServerProcess::loaded_outputs_left_high() const {
    const std::string text = output();
    const std::string report = "output pins high after shutdown: ";
    const auto at = text.find(report);
    if (at == std::string::npos) return {"no report"};
    std::istringstream high(
        text.substr(at + report.size(), text.find('\n', at) - at - report.size()));
    const std::set<std::string> harmless = {"21", "22", "23", "24", "25", "26", "none"};
    std::vector<std::string> loaded;
    // Skipping white space first drops the blank after a comma: "21, 5" gives "21", which is
    // harmless, and "5", which is returned.
    for (std::string pin; std::getline(high >> std::ws, pin, ',');) {
        if (!harmless.count(pin)) loaded.push_back(pin);
    }
    return loaded;
}

void ServerProcess::write_file(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a later start().
    std::ofstream(working_directory + "/" + name) << content;
}

void ServerProcess::use_documents_of(const std::string& folder) const {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == "server_config.json") continue;
        // copy_file() fails on an existing target by default, and both machines may have a
        // document of the same name.
        fs::copy_file(entry.path(), fs::path(working_directory) / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

void ServerProcess::remove_file(const std::string& name) const {
    // A file that does not exist is no error here, so tests may remove one that is only possibly
    // there.
    fs::remove(working_directory + "/" + name);
}

std::string ServerProcess::read_file(const std::string& name) const {
    // A missing file reads as an empty string.
    std::ifstream in(working_directory + "/" + name);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace tiltor_test

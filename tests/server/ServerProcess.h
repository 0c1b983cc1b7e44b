#pragma once
// Runs the real tiltor_server binary for end-to-end tests, with its own working and runtime
// directory (a copy of the example machine); its TCP ports are chosen by the system when it
// binds them ("any") and read back from its start-up output, so servers side by side never
// collide.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tiltor_test {

class ServerProcess {
public:
    /// Copies the example machine into a fresh directory; nothing runs yet.
    ServerProcess();
    /// Kills a server still running and removes the directory.
    ~ServerProcess();

    /// Whether servers run under an emulator: a cross-built server runs under
    /// TILTOR_TEST_EMULATOR (a full path), when set.
    static bool emulated();
    /// Starts the server with `arguments`; standard output and error go to a file.
    void start(const std::vector<std::string>& arguments = {});
    /// Starts and waits until "Server running!" is printed (fails the test otherwise).
    void start_and_wait(const std::vector<std::string>& arguments = {});
    /// Waits until the output contains `text`.
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int number);
    /// The exit status, or -1 when it did not end in time (or was killed by a signal: -2).
    int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::string output() const;
    /// After the server ended: the output pins it reported high that drive a load (the example
    /// machine's matrix select lines idle high and are left out). A missing report
    /// is returned as the one entry "no report".
    std::vector<std::string> loaded_outputs_left_high() const;

    /// Overwrites a file of the working directory.
    void write_file(const std::string& name, const std::string& content) const;
    /// Every document of `folder` (another machine's) over the example's; the harness's
    /// server_config.json, with its ports, stays.
    void use_documents_of(const std::string& folder) const;
    void remove_file(const std::string& name) const;
    std::string read_file(const std::string& name) const;

    /// Sets an environment variable for the next start (beside the test's own environment).
    void set_environment(const std::string& name, const std::string& value) {
        environment[name] = value;
    }

    const std::string& directory() const { return working_directory; }
    std::string runtime_directory() const { return runtime; }
    void set_runtime_directory(const std::string& directory) { runtime = directory; }
    std::string output_socket() const { return runtime_directory() + "/S.tiltor_driver"; }
    std::string simulation_socket() const { return runtime_directory() + "/S.tiltor_driver.sim"; }
    /// The ports the running server said it listens on (throws when it said none).
    int port() const;
    int panel_port() const;
    int lisy_port() const;
    /// The running server's process id (-1 before start()).
    pid_t process_id() const { return pid; }

private:
    std::string working_directory;
    std::string runtime;
    std::map<std::string, std::string> environment;
    pid_t pid = -1;
};

}  // namespace tiltor_test

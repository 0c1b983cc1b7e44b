#pragma once
// What the soaks read of a running server: its memory, threads and descriptors from /proc,
// and how long a sign-of-life command takes.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

#include "server/Clients.h"
#include "server/ServerProcess.h"

namespace tiltor_soak {

struct Sample {
    long rss_kib = 0;
    long threads = 0;
    long descriptors = 0;
};

inline Sample sample(pid_t pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    std::ifstream status(process + "/status");
    Sample result;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) result.rss_kib = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) result.threads = std::stol(line.substr(8));
    }
    if (DIR* descriptors = opendir((process + "/fd").c_str())) {
        while (const dirent* entry = readdir(descriptors))
            result.descriptors += entry->d_name[0] != '.';
        closedir(descriptors);
    }
    return result;
}

/// Milliseconds the command takes; a failure counts as forever.
inline double probe(const tiltor_test::ServerProcess& server, const std::string& path = "/watchdog",
                    const std::string& method = "GET") {
    const auto start = std::chrono::steady_clock::now();
    try {
        if (tiltor_test::http(server.output_socket(), path, method).status != 200) return 1e9;
    } catch (const std::exception&) {
        return 1e9;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace tiltor_soak

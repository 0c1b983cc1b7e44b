#pragma once
// A sink that records every line it is given, for a test to read or wait on; thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tiltor/utility/Log.h"

namespace tiltor_test {

class CapturingLog final : public tiltor_driver::utility::Log {
public:
    struct Line {
        tiltor_driver::utility::Severity severity;
        std::string function;
        std::string text;
    };

    void write(tiltor_driver::utility::Severity severity, const std::string& function,
               const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back({severity, function, text});
        }
        changed.notify_all();
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    /// The texts alone, in the order written.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& line : lines()) all.push_back(line.text);
        return all;
    }
    /// Every text, each ending in a newline, as a stream of them would read.
    std::string joined() const {
        std::string all;
        for (const auto& line : lines()) all += line.text + "\n";
        return all;
    }
    /// How many lines hold `part`.
    size_t count(const std::string& part) const {
        size_t found = 0;
        for (const auto& line : lines()) found += line.text.find(part) != std::string::npos;
        return found;
    }
    /// The lines written while `action` ran, each as driver.log shows it but without the time:
    /// "[WARNING] [function] : text".
    template <typename Action>
    std::vector<std::string> during(Action action) const {
        const size_t before = lines().size();
        action();
        const auto all = lines();
        std::vector<std::string> shown;
        for (size_t i = before; i < all.size(); ++i)
            shown.push_back("[" + level(all[i].severity) + "] [" + all[i].function +
                            "] : " + all[i].text);
        return shown;
    }
    static std::string level(tiltor_driver::utility::Severity severity) {
        using tiltor_driver::utility::Severity;
        switch (severity) {
            case Severity::debug:
                return "DEBUG";
            case Severity::info:
                return "INFO";
            case Severity::notice:
                return "NOTICE";
            case Severity::warning:
                return "WARNING";
            case Severity::error:
                return "ERROR";
            default:
                return "CRITICAL";
        }
    }
    /// Whether a line holding `part` came within `limit` (a hang guard, not a timing).
    bool wait_for(const std::string& part,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (const auto& line : recorded)
                if (line.text.find(part) != std::string::npos) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Line> recorded;
};

}  // namespace tiltor_test

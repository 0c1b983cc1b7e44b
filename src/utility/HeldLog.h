#pragma once
// Lines held back while a lock is taken that the scanner also takes (a journal may keep a writer
// waiting), passed on as they were written, their places kept, once it is let go. One thread's.

#include <vector>

#include "tiltor/utility/Log.h"

namespace tiltor_driver::utility {

class HeldLog final : public Log {
public:
    void write(Severity severity, const std::string& function, const std::string& text) override {
        held.push_back({severity, function, text});
    }

    /// Writes every line held to `log`, in order, and holds none any more.
    void pass_to(Log& log) {
        for (const auto& line : held) log.write(line.severity, line.function, line.text);
        held.clear();
    }

private:
    struct Line {
        Severity severity;
        std::string function;
        std::string text;
    };
    std::vector<Line> held;
};

}  // namespace tiltor_driver::utility

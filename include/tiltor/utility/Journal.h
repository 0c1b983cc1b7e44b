#pragma once
// Lines for the systemd journal. Under systemd (JOURNAL_STREAM set) a line written to standard
// output or error carries its syslog priority as a "<N>" prefix and no ANSI colour codes, so
// `journalctl -p warning` shows exactly the warnings and errors; elsewhere lines stay as given.
// Header-only: the simulated board, the driver and the server all write lines.

#include <syslog.h>

#include <cstdlib>
#include <string>

namespace tiltor_driver::utility::journal {

/// Whether standard output and error go to the journal; read from the environment once.
inline bool active() {
    static const bool under_systemd = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        return stream != nullptr && *stream != '\0';
    }();
    return under_systemd;
}

/// `text` without its ANSI escape sequences (ESC '[' parameters, final letter).
inline std::string without_colours(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

/// The line to write for `text` at `priority` (LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG…):
/// under the journal "<priority>" and the text without colours, elsewhere `text` itself.
inline std::string line(int priority, const std::string& text) {
    if (!active()) return text;
    return "<" + std::to_string(priority) + ">" + without_colours(text);
}

}  // namespace tiltor_driver::utility::journal

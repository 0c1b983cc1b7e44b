#pragma once
// Framing of a byte stream of JSON objects written one after another with no separator, as the
// event stream carries them (and as its clients send subscriptions).

#include <string>

namespace tiltor_driver::server {

/// The end (one past the closing brace) of the first complete top-level JSON object in `text`,
/// or npos. Braces inside strings, escaped quotes included, do not count; text before the first
/// '{' is skipped over.
inline size_t json_object_end(const std::string& text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = depth > 0;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && depth > 0 && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace tiltor_driver::server

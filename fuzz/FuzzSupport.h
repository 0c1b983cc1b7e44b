#pragma once
// What every fuzz target needs: a silent driver, and the example machine's documents.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/InMemoryHttp.h"
#include "tiltor/machine/Machine.h"
#include "tiltor/utility/Log.h"

namespace tiltor_fuzz {

/// Pin lines cost most of a run's time and say nothing here.
inline void silence_logging() {
    static const bool silenced = [] {
        setenv("TILTOR_GPIO_LOG", "0", 1);  // every simulated board made from now on
        return true;
    }();
    (void)silenced;
}

/// Options whose driver's lines, which say nothing here either, go nowhere.
inline tiltor_driver::machine::Options silent_options() {
    tiltor_driver::machine::Options options;
    options.log = std::make_shared<tiltor_driver::utility::SilentLog>();
    return options;
}

/// The text of one of the example machine's documents.
inline std::string example_document(const std::string& name) {
    std::ifstream file(std::string(TILTOR_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Parses `bytes` as the server would and, when it would accept them, has the handler that
/// `factory` makes for them serve the request. A handler that returns without answering is a
/// finding (abort); so is any exception, which libFuzzer reports.
inline void serve(Poco::Net::HTTPRequestHandlerFactory& factory, const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        tiltor_test::InMemoryRequest parsed(bytes);
    } catch (const Poco::Exception&) {
        return;  // refused by the HTTP layer before any handler runs
    }
    if (!tiltor_test::serve(factory, bytes)) std::abort();
}

}  // namespace tiltor_fuzz

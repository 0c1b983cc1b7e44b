/*
 * Saves which outputs a board drives as a one-line JSON file, reads it back, and picks the outputs
 * to bring to a safe state. That choice falls through three sources: the saved record, then the
 * plan built from the documents, then every expander address. Reading turns JSON errors into the
 * same exception type as a missing file, which is what lets the choice move on to the next source.
 */
#include "safety/OutputRecordFile.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tiltor_driver::safety {

using nlohmann::json;

// Writes a neighbouring file first and renames it over the old one, so a reader finds either the
// previous record or the new one, not half of one. Throws when either step fails.
void write_output_record(const std::string& path, const gpio::OutputRecord& record) {
    json expanders = json::array();
    for (const auto& expander : record.expanders) {
        expanders.push_back(
            {{"pin-base", expander.pin_base}, {"i2c-address", expander.i2c_address}});
    }
    const json document{{"board", record.board},
                        {"gpio-chip", record.gpio_chip},
                        {"i2c-bus", record.i2c_bus},
                        {"outputs", record.outputs},
                        {"expander-reset-pin", record.expander_reset},
                        {"expander-reset-pin", record.expander_reset},
                        {"expanders", expanders}};
    const std::string fresh = path + ".new";
    {
        std::ofstream file(fresh, std::ios::trunc);
        file << document.dump() << '\n';
        // Buffered text may fail only when it is written out, so the flush has to come before the
        // state is tested.
        file.flush();
        if (!file) throw std::runtime_error("cannot write the output record " + fresh);
    }
    // The block above has closed the file by now. Both names lie in the same directory, as a
    // rename cannot cross file systems.
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        std::remove(fresh.c_str());
        throw std::runtime_error("cannot write the output record " + path);
    }
}

// Strict about most keys: a missing one or a wrong type throws. Only the reset pin may be absent,
// and then reads as -1.
gpio::OutputRecord read_output_record(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("no output record " + path);
    try {
        const json document = json::parse(file);
        gpio::OutputRecord record;
        record.board = document.at("board").get<std::string>();
        record.gpio_chip = document.at("gpio-chip").get<std::string>();
        record.i2c_bus = document.at("i2c-bus").get<int>();
        record.outputs = document.at("outputs").get<std::vector<int>>();
        record.expander_reset = document.value("expander-reset-pin", -1);
        record.expander_reset = document.value("expander-reset-pin", -1);
        for (const json& expander : document.at("expanders")) {
            record.expanders.push_back(
                {expander.at("pin-base").get<int>(), expander.at("i2c-address").get<int>()});
        }
        return record;
    } catch (const json::exception& error) {
        throw std::runtime_error("the output record " + path + " cannot be read: " + error.what());
    }
}

// Reports trouble in the result instead of throwing when a source fails. An unreadable record is
// just a note, since the documents may still answer; documents that fail as well are a failure,
// since the Pi's own lines are then unknown.
SafeStateTargets safe_state_targets(const std::string& path,
                                    const std::function<gpio::PinPlan()>& documents,
                                    const gpio::BoardSettings& settings) {
    SafeStateTargets targets;
    try {
        targets.record = read_output_record(path);
        targets.source = "the record " + path;
        return targets;
    } catch (const std::runtime_error& error) {
        targets.notes.push_back(error.what());
    }
    try {
        // The documents are asked for only here, so a readable record spares loading them.
        targets.record = gpio::output_record(documents(), settings);
        targets.source = "the documents";
        return targets;
    } catch (const std::exception& error) {
        targets.failures.push_back(std::string("the documents cannot say which outputs to "
                                               "drive (") +
                                   error.what() + "): the Pi's lines are left as they are");
    }
    // The last resort needs nothing but the settings.
    targets.record = gpio::every_expander(settings);
    targets.source = "every expander address on the bus";
    return targets;
}

}  // namespace tiltor_driver::safety

/*
 * Writes down at start which outputs the machine's documents drive, and on request drives the
 * outputs to their safe state. Both ways share documents_plan: the record is made from it, and the
 * safe state is handed it as a source beside the record. Failures are collected and reported, and
 * decide the exit status.
 */
#include "networking/safe/SafeStateMode.h"

#include "DriverFactory.h"
#include "networking/MachineFiles.h"
#include "safety/OutputRecordFile.h"

namespace tiltor_driver::networking::safe {
namespace {

gpio::PinPlan documents_plan(const ServerSettings& settings) {
    for (const auto* path :
         {&settings.input_config, &settings.matrix_config, &settings.solenoid_config,
          &settings.lamp_config, &settings.sound_config, &settings.display_config}) {
        // Opened only to test it, so that the error names the file, before MachineFiles is built.
        if (!std::ifstream(*path)) throw std::runtime_error(*path + " cannot be opened");
    }
    MachineFiles f(settings);
    return get_PinPlan(f.pins, f.matrix, f.solenoids, f.lamps, f.sounds, f.displays);
}

}  // namespace

void record_outputs(const ServerSettings& settings, const Say& warn) {
    if (settings.board == "simulated") return;
    const std::string path = settings.output_record_path();
    try {
        // The plan is read inside the try as well, so a broken document also ends as a warning and
        // does not reach the caller.
        safety::write_output_record(
            path, gpio::output_record(documents_plan(settings), settings.board_settings()));
    } catch (const std::exception& error) {
        warn(std::string("output-record: ") + error.what() +
             "; --safe-state will go by the documents");
    }
}

int drive_safe_state(const ServerSettings& settings, const Say& inform, const Say& complain) {
    // The documents are passed as a function, so they are read only if it is called.
    const auto targets = safety::safe_state_targets(
        settings.output_record_path(), [&] { return documents_plan(settings); },
        settings.board_settings());
    for (const auto& note : targets.notes) inform("Safe state: " + note);
    const auto result = gpio::drive_safe_state(targets.record);
    for (const auto& note : result.notes) inform("Safe state: " + note);
    // Failures in finding the targets and in driving them count alike: one of either makes the
    // result 1.
    std::vector<std::string> failures = targets.failures;
    failures.insert(failures.end(), result.failures.begin(), result.failures.end());
    for (const auto& failure : failures) complain("Safe state: " + failure);
    const std::string reached = targets.record.board == "simulated"
                                    ? " (simulated board)"
                                    : " (" + targets.record.board + " board, from " +
                                          targets.source + ": " + std::to_string(result.lines) +
                                          " lines of the Pi, " + std::to_string(result.expanders) +
                                          " expanders)";
    if (failures.empty()) {
        inform("Safe state: every output of the machine low, every expander pin an input" +
               reached);
        return 0;
    }
    complain("Safe state: " + std::to_string(failures.size()) +
             " failures; every other output reached is low" + reached);
    return 1;
}

}  // namespace tiltor_driver::networking::safe

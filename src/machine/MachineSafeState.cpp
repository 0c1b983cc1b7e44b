// tiltor_server --safe-state, the unit's ExecStopPost: best effort, past every failure, from
// what the last start recorded it drove.

#include <fstream>

#include "MachineConfiguration.h"
#include "safety/OutputRecordFile.h"
#include "tiltor/machine/Machine.h"
#include "tiltor/utility/DriverLog.h"

namespace tiltor_driver::machine {
namespace {

gpio::PinPlan documents_plan(const Documents& d) {
    for (const auto* path :
         {&d.input_pins, &d.matrix, &d.solenoids, &d.lamps, &d.sounds, &d.displays}) {
        if (!std::ifstream(*path)) throw std::runtime_error(*path + " cannot be opened");
    }
    std::ifstream pins(d.input_pins), matrix(d.matrix), solenoids(d.solenoids), lamps(d.lamps),
        sounds(d.sounds), displays(d.displays);
    utility::DriverLog log;
    return read_machine(
               {InputDocuments{pins, matrix}, OutputDocuments{solenoids, lamps, sounds, displays}},
               log)
        .plan;
}

}  // namespace

int Machine::drive_safe_state(const Documents& documents, const gpio::BoardSettings& board,
                              const std::string& record, utility::Log& log) {
    const auto targets = safety::safe_state_targets(
        record, [&] { return documents_plan(documents); }, board);
    for (const auto& note : targets.notes) TILTOR_LOG(log, info) << "Safe state: " + note;
    const auto result = gpio::drive_safe_state(targets.record, log);
    for (const auto& note : result.notes) TILTOR_LOG(log, info) << "Safe state: " + note;
    std::vector<std::string> failures = targets.failures;
    failures.insert(failures.end(), result.failures.begin(), result.failures.end());
    for (const auto& failure : failures) TILTOR_LOG(log, error) << "Safe state: " + failure;
    const std::string reached = targets.record.board == "simulated"
                                    ? " (simulated board)"
                                    : " (" + targets.record.board + " board, from " +
                                          targets.source + ": " + std::to_string(result.lines) +
                                          " lines of the Pi, " + std::to_string(result.expanders) +
                                          " expanders)";
    if (failures.empty()) {
        TILTOR_LOG(log, info)
            << "Safe state: every output of the machine low, every expander pin an input" + reached;
        return 0;
    }
    TILTOR_LOG(log, error) << "Safe state: " + std::to_string(failures.size()) +
                                  " failures; every other output reached is low" + reached;
    return 1;
}

}  // namespace tiltor_driver::machine

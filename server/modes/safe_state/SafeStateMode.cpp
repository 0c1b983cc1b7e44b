/*
 * Completes the settings' document paths from the working folder and hands them, with the board
 * settings and the output record's path, to Machine::drive_safe_state, whose result is returned
 * unchanged.
 */
#include "modes/safe_state/SafeStateMode.h"

namespace tiltor_driver::server::safe_state {

namespace {

// A document the settings do not name: the working folder's, under its usual name.
machine::Documents with_folder_documents(const ServerSettings& settings, utility::Log& log) {
    const machine::Documents usual = machine::documents_in(".", false);
    machine::Documents documents = settings.documents();
    // Pointers to members let one loop treat the six paths alike; the name beside each goes into
    // the log line.
    const std::pair<std::string machine::Documents::*, const char*> each[] = {
        {&machine::Documents::input_pins, "input-config"},
        {&machine::Documents::matrix, "matrix-config"},
        {&machine::Documents::solenoids, "solenoid-config"},
        {&machine::Documents::lamps, "lamp-config"},
        {&machine::Documents::sounds, "sound-config"},
        {&machine::Documents::displays, "display-config"}};
    for (const auto& [path, setting] : each) {
        // A path the settings do give is kept without a look at whether its file exists; only
        // NOT_SET is replaced.
        if (documents.*path != ServerSettings::NOT_SET) continue;
        documents.*path = usual.*path;
        TILTOR_LOG(log, info) << "Safe state: no " + std::string(setting) + " set: " + usual.*path +
                                     " in the working folder";
    }
    return documents;
}

}  // namespace

int drive_safe_state(const ServerSettings& settings, utility::Log& log) {
    return machine::Machine::drive_safe_state(with_folder_documents(settings, log),
                                              settings.board_settings(),
                                              settings.output_record_path(), log);
}

}  // namespace tiltor_driver::server::safe_state

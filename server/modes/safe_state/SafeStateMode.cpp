#include "server/modes/safe_state/SafeStateMode.h"

namespace tiltor_driver::server::safe_state {

int drive_safe_state(const ServerSettings& settings, Poco::Logger& logger) {
    return machine::Machine::drive_safe_state(
        settings.documents(), settings.board_settings(), settings.output_record_path(),
        [&](const std::string& line) { logger.information(line); },
        [&](const std::string& line) { logger.error(line); });
}

}  // namespace tiltor_driver::server::safe_state

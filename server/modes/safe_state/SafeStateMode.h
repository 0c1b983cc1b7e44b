#pragma once
// tiltor_server --safe-state, the unit's ExecStopPost: every output the last start recorded (else
// the documents name) low, every expander pin an input, past every failure.

#include "ServerSettings.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::server::safe_state {

/// Each failure an error line, the rest information; 0 when every output known was reached.
int drive_safe_state(const ServerSettings& settings, utility::Log& log);

}  // namespace tiltor_driver::server::safe_state

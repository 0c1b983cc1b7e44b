#pragma once
// An MPF machine config (config.yaml) written from the machine's documents: the LISY platform
// at the server's own address, every switch, coil, lamp and display with the number tiltor's
// LISY front end gives it, the rule document's pulse rules as autofire coils and its hold rules
// on flipper relays as flippers (so that MPF's tilt, attract mode and ball end stop them: the
// document's rules stand aside while MPF is connected), and what MPF needs to start a machine,
// so that `mpf game` runs on it as it is. Names become valid MPF names (s_, c_, l_ and display
// prefixes).

#include <ostream>
#include <string>

#include "ServerSettings.h"
#include "tiltor/machine/Machine.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::server::mpf {

/// The config's text. `lisy_host` is where MPF connects (an address that listens everywhere
/// becomes 127.0.0.1). Throws std::runtime_error naming the document that cannot be read.
std::string mpf_config(const machine::Documents& documents, const std::string& lisy_host,
                       int lisy_port);

/// tiltor_server --mpf-config: the config of the machine the settings name to `out`; a warning
/// when lisy-port names no fixed port, an error line and 1 when a document cannot be read.
int print_mpf_config(const ServerSettings& settings, std::ostream& out, utility::Log& log);

/// "Left Slingshot" -> "left_slingshot": lower case letters, digits and single underscores.
std::string mpf_name(const std::string& name);

}  // namespace tiltor_driver::server::mpf

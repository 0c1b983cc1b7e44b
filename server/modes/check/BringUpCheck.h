#pragma once
// What a person runs on a new Pi before the coils get power (tiltor_server --check): the
// configured board takes the machine's pins, says what it found (the chip and its lines, each
// expander with its registers read back, as gpioinfo and i2cdetect would), the matrix is
// scanned for switches that read closed at start (stuck or shorted), and every output is left
// low. One line per thing checked; a problem says its fix.

#include <ostream>

#include "ServerSettings.h"

namespace tiltor_driver::server::check {

/// Writes the report to `out`; 0 when the machine can be driven, 1 when it cannot.
int bring_up_check(const ServerSettings& settings, std::ostream& out);

}  // namespace tiltor_driver::server::check

#pragma once

#include <string>

namespace tiltor_driver::server::panel {

/// The panel's page (HTML, CSS and script in one), built into the program: the Pi may have no
/// internet, so nothing is fetched from elsewhere.
extern const std::string PANEL_PAGE;

}  // namespace tiltor_driver::server::panel

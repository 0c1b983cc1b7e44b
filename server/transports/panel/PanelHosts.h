#pragma once
// Which names in a request's Host header mean this panel, wherever it listens: a page whose
// own name was made to point at this machine (DNS rebinding) names a host that is not one.

#include <Poco/Net/IPAddress.h>

#include <string>

namespace tiltor_driver::server::panel {

/// Whether `host` (a Host header's host part: a name, an IPv4 address in any form the C
/// library reads, or a bracketed IPv6 address) is this machine as the panel bound at `bound`
/// serves it: loopback ("localhost", 127/8, ::1), the machine's host name (and its ".local"
/// form), `bound` itself, and when `bound` is a wildcard every address of the machine's
/// interfaces. Case and one trailing dot do not matter.
bool names_this_panel(const std::string& host, const Poco::Net::IPAddress& bound);

}  // namespace tiltor_driver::server::panel

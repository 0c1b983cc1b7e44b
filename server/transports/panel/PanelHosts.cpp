/*
 * Decides whether a Host header's host part means this machine, without looking any name up. The
 * text is lowered and loses one final dot, then is tried as a number. A numeric host is compared
 * as an address with loopback, the bound address or the interfaces; a name only with localhost and
 * the system's own host name, so another name that resolves to this machine is not accepted.
 */
#include "transports/panel/PanelHosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace tiltor_driver::server::panel {
namespace {

std::string normalized(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// The address a numeric host names, in any form inet_aton reads (0x7f000001, 127.1) or in
// brackets for IPv6; none for a name.
std::optional<Poco::Net::IPAddress> numeric(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        const std::string inside = host.substr(1, host.size() - 2);
        if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
        return Poco::Net::IPAddress(&address, sizeof address);
    }
    in_addr address{};
    // The characters are checked first because inet_aton can accept an address followed by a space
    // and other text. The letters are there for hex forms; a word such as "face" passes this check
    // and is left to inet_aton to reject.
    if (host.empty() || host.find_first_not_of("0123456789abcdefx.") != std::string::npos ||
        inet_aton(host.c_str(), &address) == 0) {
        return std::nullopt;
    }
    return Poco::Net::IPAddress(&address, sizeof address);
}

bool is_interface_address(const Poco::Net::IPAddress& wanted) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    // The list must be freed below, so a match ends the loop through its condition and not by a
    // return.
    for (const ifaddrs* each = list; each != nullptr && !found; each = each->ifa_next) {
        const sockaddr* address = each->ifa_addr;
        if (address == nullptr) continue;
        if (address->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
            found = Poco::Net::IPAddress(&v4->sin_addr, sizeof v4->sin_addr) == wanted;
        } else if (address->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
            found = Poco::Net::IPAddress(&v6->sin6_addr, sizeof v6->sin6_addr) == wanted;
        }
    }
    freeifaddrs(list);
    return found;
}

std::string host_name() {
    // One byte is held back and the array starts zeroed, so a name that gethostname cuts short
    // still ends in a null.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return normalized(name);
}

}  // namespace

bool names_this_panel(const std::string& host, const Poco::Net::IPAddress& bound) {
    const std::string name = normalized(host);
    if (const auto address = numeric(name)) {
        if (address->isLoopback()) return true;
        if (bound.isWildcard()) return is_interface_address(*address);
        return *address == bound;
    }
    const std::string own = host_name();
    return name == "localhost" || (!own.empty() && (name == own || name == own + ".local"));
}

}  // namespace tiltor_driver::server::panel

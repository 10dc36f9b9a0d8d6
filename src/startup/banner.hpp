#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/os/os.hpp"

namespace quenara::startup {

// The IPv4 addresses of the up, non-loopback interfaces, in order, as
// dotted-decimal texts (IPv4-mapped IPv6 addresses count as IPv4; loopback
// addresses are skipped; duplicates stay).
std::vector<std::string> FilterLanIPv4(const std::vector<platform::os::NetworkInterface>& interfaces);

// The machine's LAN IPv4 addresses; empty when the interfaces cannot be listed.
std::vector<std::string> lanIPv4();

// The start-up banner, every line ended by a line feed.
std::string Banner(const config::Config& cfg, const std::vector<std::string>& lan_ips);

}  // namespace quenara::startup

#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/base/result.hpp"
#include "platform/os/addresses.hpp"
#include "platform/os/os.hpp"

namespace quenara::startup {

// The IPv4 addresses of the up, non-loopback interfaces, in order, as
// dotted-decimal texts (IPv4-mapped IPv6 addresses count as IPv4; loopback
// addresses are skipped; duplicates stay).
std::vector<std::string> FilterLanIPv4(const std::vector<platform::os::NetworkInterface>& interfaces);

// The machine's LAN IPv4 addresses; empty when the interfaces cannot be listed.
std::vector<std::string> lanIPv4();

// True when `host` (the listeners' address) is every address: "0.0.0.0",
// "::" or "[::]".
bool ListensOnEveryAddress(std::string_view host);

// True when `host` names this machine alone: "localhost", 127/8, ::1.
bool IsLoopbackHost(std::string_view host);

// The start-up banner, every line ended by a line feed. `lan` are the LAN
// addresses, best first, each listed with its kind. When the listeners take
// every address and the guest address would name this machine as loopback,
// which no phone can open, the guest line gives the first LAN address and a
// line "On this PC: " gives the loopback one.
std::string Banner(const config::Config& cfg, const std::vector<platform::os::RankedAddress>& lan);

// The line after the listeners that says whether the PC is kept awake:
// `kept` is the outcome of asking the system.
std::string KeepAwakeLine(const Status& kept);

}  // namespace quenara::startup

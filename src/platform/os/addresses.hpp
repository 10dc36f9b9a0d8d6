#pragma once

// The machine's IPv4 addresses ranked by how likely a phone in the same room
// can reach them: the adapter's kind (Wi-Fi, Ethernet, the PC's own hotspot,
// a virtual adapter of WSL, Hyper-V, VirtualBox, VMware, Docker, a VPN or a
// bridge) and whether it carries the default route. The facts come from each
// system in its own way; the classification and the order are plain
// functions of those facts, so that tests feed them tables.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace quenara::platform::os {

enum class AdapterKind { kWifi, kEthernet, kHotspot, kVirtual, kOther };

// "wifi", "ethernet", "hotspot", "virtual" or "other".
std::string_view KindName(AdapterKind kind);

// One up, non-loopback adapter with its IPv4 addresses.
struct Adapter {
  std::string name;        // what the host sees: "wlp2s0", "Wi-Fi"
  std::string id;          // the system's own identifier (Windows: the adapter's GUID); may be empty
  AdapterKind kind = AdapterKind::kOther;
  bool default_route = false;
  std::vector<std::string> ipv4;  // dotted decimal, in the system's order
};

struct RankedAddress {
  std::string ip;
  std::string interface_name;
  std::string adapter_id;
  AdapterKind kind = AdapterKind::kOther;
  bool default_route = false;
};

// Every address of `adapters`, in this order: Wi-Fi and Ethernet adapters
// with the default route, the PC's hotspot, Wi-Fi and Ethernet without the
// default route, other adapters, virtual adapters last. Within a group the
// system's order is kept. Loopback addresses (127/8) are left out.
std::vector<RankedAddress> RankAddresses(const std::vector<Adapter>& adapters);

// What Linux tells about one interface (/sys/class/net/<if>/ and
// /sys/devices/virtual/net/).
struct LinuxInterfaceFacts {
  std::string name;
  bool wireless = false;       // /sys/class/net/<if>/wireless or phy80211 exists
  bool virtual_device = false;  // /sys/devices/virtual/net/<if> exists (veth, bridge, dummy, tun, docker0...)
  unsigned link_type = 0;      // /sys/class/net/<if>/type (1: Ethernet)
  std::vector<std::string> ipv4;
};

// The kind of a Linux interface. A wireless interface holding 10.42.0.1,
// the address NetworkManager gives the PC's side of a hotspot it shares, is
// the hotspot.
AdapterKind ClassifyLinux(const LinuxInterfaceFacts& facts);

// The interfaces that carry a default route in the text of /proc/net/route
// (destination and mask 0, the route up).
std::vector<std::string> DefaultRouteInterfaces(std::string_view proc_net_route);

// What GetAdaptersAddresses tells about one adapter.
struct WindowsAdapterFacts {
  unsigned if_type = 0;  // IF_TYPE_*: 6 Ethernet, 71 IEEE 802.11
  std::string description;
  std::string friendly_name;
};

// The kind of a Windows adapter: the Wi-Fi Direct virtual adapter of the
// mobile hotspot; adapters of WSL, Hyper-V, VirtualBox, VMware, Docker,
// VPNs, TAP drivers and bridges by their description or name; then the
// interface type.
AdapterKind ClassifyWindows(const WindowsAdapterFacts& facts);

// The machine's adapters that are up, with their IPv4 addresses (Windows:
// GetAdaptersAddresses; Linux: getifaddrs, /sys and /proc/net/route).
// Fails when the system cannot list them.
Result<std::vector<Adapter>> ListAdapters();

// RankAddresses(ListAdapters()); empty when they cannot be listed.
std::vector<RankedAddress> RankedLanAddresses();

}  // namespace quenara::platform::os

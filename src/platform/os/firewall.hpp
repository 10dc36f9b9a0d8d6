#pragma once

// Whether Windows Firewall lets phones reach this program on each of the
// machine's addresses. The network behind an address and its category come
// from the network list (INetworkListManager), the firewall's state and
// rules from its policy (INetFwPolicy2); both are read through
// FirewallServices, which tests replace with a fake. Whatever cannot be
// read makes the answer "unknown"; nothing here stops the server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/os/addresses.hpp"

namespace quenara::platform::os {

enum class NetworkCategory { kUnknown, kPublic, kPrivate, kDomain };

// "public", "private", "domain" or "unknown".
std::string_view CategoryName(NetworkCategory category);

enum class Reachability { kUnknown, kOpen, kBlocked };

// "open", "blocked" or "unknown".
std::string_view ReachabilityName(Reachability state);

// A network the machine is connected to, through the adapter `adapter_id`
// (its GUID as "{...}", as Adapter::id names it).
struct ConnectedNetwork {
  std::string adapter_id;
  std::string name;
  NetworkCategory category = NetworkCategory::kUnknown;
};

// The firewall's profile bits (NET_FW_PROFILE_TYPE2).
inline constexpr std::uint32_t kProfileDomain = 0x1;
inline constexpr std::uint32_t kProfilePrivate = 0x2;
inline constexpr std::uint32_t kProfilePublic = 0x4;

// The IP protocol numbers a rule names (NET_FW_IP_PROTOCOL).
inline constexpr int kProtocolTcp = 6;
inline constexpr int kProtocolAny = 256;

struct FirewallRule {
  std::string name;
  std::string application;  // the program's full path; empty: any program
  std::string local_ports;  // "*" or empty: any; else "8080", "80,8000-8100", ...
  int protocol = kProtocolAny;
  bool inbound = true;
  bool allow = true;
  bool enabled = true;
  std::uint32_t profiles = 0;  // kProfile* bits
};

struct FirewallPolicy {
  // The firewall on or off for each profile; nothing when unknown.
  std::optional<bool> enabled_domain;
  std::optional<bool> enabled_private;
  std::optional<bool> enabled_public;
  std::vector<FirewallRule> rules;
};

// The Windows services the check reads. Each call may fail; the error says
// what could not be read.
class FirewallServices {
 public:
  virtual ~FirewallServices() = default;
  virtual Result<std::vector<ConnectedNetwork>> Networks() = 0;
  virtual Result<FirewallPolicy> Policy() = 0;
};

struct FirewallEntry {
  std::string address;
  std::optional<std::string> network;  // nothing when unknown
  NetworkCategory category = NetworkCategory::kUnknown;
  Reachability state = Reachability::kUnknown;

  bool operator==(const FirewallEntry&) const = default;
};

// True when `ports` (a rule's local ports) covers `port`.
bool PortListCovers(std::string_view ports, std::uint16_t port);

// The state of one address for the program at `program` listening on TCP
// `port`: open when the firewall is off for the network's profile; blocked
// when an enabled inbound block rule for that profile covers the program
// (or any program) and the port; open when such an allow rule does; else
// blocked, which is what an enabled firewall does with a program it has no
// rule for. Unknown when the network or the firewall's state is unknown.
FirewallEntry DecideFirewall(const RankedAddress& address, const std::vector<ConnectedNetwork>* networks,
                             const FirewallPolicy* policy, std::string_view program, std::uint16_t port);

// Reads the services once and decides every address.
std::vector<FirewallEntry> CheckFirewall(FirewallServices& services, const std::vector<RankedAddress>& addresses,
                                         std::string_view program, std::uint16_t port);

// Windows: the COM services, initialised on the thread that calls
// (CoInitializeEx), each failure logged once to standard error. Elsewhere:
// services that know of no Windows Firewall.
std::unique_ptr<FirewallServices> SystemFirewallServices();

// Whether SystemFirewallServices reads a real firewall (Windows).
bool HasWindowsFirewall();

}  // namespace quenara::platform::os

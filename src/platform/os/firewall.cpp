/*
 * Judges whether the system firewall lets a TCP connection reach a program's port at each of the
 * machine's addresses. CheckFirewall fetches the networks and the policy once, and DecideFirewall
 * then treats each address alone: it finds the network by adapter id, takes the profile from the
 * network's category and weighs the rules for that profile. When a needed fact is missing it
 * returns early, with the entry filled in only as far as it got.
 */
#include "platform/os/firewall.hpp"

#include <algorithm>
#include <charconv>

namespace quenara::platform::os {

std::string_view CategoryName(NetworkCategory category) {
  switch (category) {
    case NetworkCategory::kPublic:
      return "public";
    case NetworkCategory::kPrivate:
      return "private";
    case NetworkCategory::kDomain:
      return "domain";
    case NetworkCategory::kUnknown:
      break;
  }
  return "unknown";
}

std::string_view ReachabilityName(Reachability state) {
  switch (state) {
    case Reachability::kOpen:
      return "open";
    case Reachability::kBlocked:
      return "blocked";
    case Reachability::kUnknown:
      break;
  }
  return "unknown";
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<unsigned> Number(std::string_view s) {
  s = Trim(s);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be digits: "80x" stops early and is refused, as are a sign and empty text.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Paths compare without regard to case or the kind of slash, as Windows
// names files.
std::string FoldPath(std::string_view path) {
  // "C:/Apps/Tool.exe" and "c:\apps\tool.exe" both become the latter. Only ASCII letters are
  // folded, and the path is not resolved in any other way.
  std::string out(Trim(path));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return out;
}

// Used for adapter ids, whose letter case may differ between the two sources; any other
// difference, such as missing braces, makes them unequal.
bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::uint32_t ProfileBit(NetworkCategory category) {
  switch (category) {
    case NetworkCategory::kDomain:
      return kProfileDomain;
    case NetworkCategory::kPrivate:
      return kProfilePrivate;
    case NetworkCategory::kPublic:
      return kProfilePublic;
    case NetworkCategory::kUnknown:
      break;
  }
  // No bit set, so no rule's profiles could match.
  return 0;
}

std::optional<bool> EnabledFor(const FirewallPolicy& policy, NetworkCategory category) {
  switch (category) {
    case NetworkCategory::kDomain:
      return policy.enabled_domain;
    case NetworkCategory::kPrivate:
      return policy.enabled_private;
    case NetworkCategory::kPublic:
      return policy.enabled_public;
    case NetworkCategory::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Takes single ports, ranges with both ends included, and "*". "80, 5000-5010" covers 80 and 5005
// but not 5011. An item that is not a number, such as a named port group, matches nothing and the
// search goes on.
bool PortListCovers(std::string_view ports, std::uint16_t port) {
  ports = Trim(ports);
  if (ports.empty() || ports == "*") return true;
  while (!ports.empty()) {
    const std::size_t comma = ports.find(',');
    const std::string_view item = Trim(ports.substr(0, comma));
    // The rest is cut off before the item is examined, so each `continue` moves on; without a
    // comma the rest becomes empty and the loop ends.
    ports = comma == std::string_view::npos ? std::string_view{} : ports.substr(comma + 1);
    if (item == "*") return true;
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (Number(item) == port) return true;
      continue;
    }
    const auto low = Number(item.substr(0, dash));
    const auto high = Number(item.substr(dash + 1));
    if (low && high && *low <= port && port <= *high) return true;
  }
  return false;
}

FirewallEntry DecideFirewall(const RankedAddress& address, const std::vector<ConnectedNetwork>* networks,
                             const FirewallPolicy* policy, std::string_view program, std::uint16_t port) {
  FirewallEntry entry;
  entry.address = address.ip;
  const ConnectedNetwork* network = nullptr;
  // An address without an adapter id, as ListAdapters gives on Linux, cannot be tied to a network.
  if (networks != nullptr && !address.adapter_id.empty()) {
    for (const ConnectedNetwork& n : *networks) {
      if (EqualsFolded(n.adapter_id, address.adapter_id)) {
        network = &n;
        break;
      }
    }
  }
  if (network == nullptr) return entry;
  entry.network = network->name;
  entry.category = network->category;
  if (policy == nullptr || network->category == NetworkCategory::kUnknown) return entry;
  const std::optional<bool> enabled = EnabledFor(*policy, network->category);
  if (!enabled) return entry;
  // With the firewall off for this profile the rules have no effect, so they are not read.
  if (!*enabled) {
    entry.state = Reachability::kOpen;
    return entry;
  }
  const std::uint32_t profile = ProfileBit(network->category);
  const std::string me = FoldPath(program);
  bool allowed = false;
  for (const FirewallRule& rule : policy->rules) {
    if (!rule.enabled || !rule.inbound || (rule.profiles & profile) == 0) continue;
    if (rule.protocol != kProtocolTcp && rule.protocol != kProtocolAny) continue;
    // A rule without an application applies to every program; otherwise its path must equal ours
    // after folding.
    if (!rule.application.empty() && FoldPath(rule.application) != me) continue;
    if (!PortListCovers(rule.local_ports, port)) continue;
    if (!rule.allow) {
      // A block rule wins over every allow rule.
      entry.state = Reachability::kBlocked;
      return entry;
    }
    // The loop goes on, because a later rule may still block: an allow rule for all ports followed
    // by a block rule for 8080 leaves 8080 blocked.
    allowed = true;
  }
  // Without a matching rule the port counts as blocked, so an inbound connection needs an explicit
  // allow.
  entry.state = allowed ? Reachability::kOpen : Reachability::kBlocked;
  return entry;
}

std::vector<FirewallEntry> CheckFirewall(FirewallServices& services, const std::vector<RankedAddress>& addresses,
                                         std::string_view program, std::uint16_t port) {
  std::vector<FirewallEntry> out;
  // Spares both system queries when there is nothing to judge.
  if (addresses.empty()) return out;
  auto networks = services.Networks();
  auto policy = services.Policy();
  for (const RankedAddress& a : addresses) {
    // A failed query is passed on as null instead of ending the check, so there is still one entry
    // per address, in the order given. If only the policy is missing, the network's name and
    // category are filled in all the same.
    out.push_back(DecideFirewall(a, networks ? &*networks : nullptr, policy ? &*policy : nullptr, program, port));
  }
  return out;
}

}  // namespace quenara::platform::os

/*
 * Decides for each address whether the Windows firewall lets other devices reach the server's
 * port. CheckFirewall reads the connected networks and the firewall policy once through
 * FirewallServices, finds each address's network by adapter id, and weighs the rules and the
 * firewall's state for that network's category. FakeServices replaces the COM layer, so the tests
 * run on any system and can make either read fail. Whatever could not be read has to come out as
 * kUnknown, never as a guess of open or blocked. The matching of a rule's port list is also tested
 * on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os/firewall.hpp"

namespace quenara::platform::os {
namespace {

// One case has a rule for the same file name in another folder, so only a comparison of the whole
// path passes.
constexpr const char* kProgram = "C:\\Events\\Quenara\\quenara-server.exe";
// Inside the range 8000-8100 and just below 8081-9000, which the port cases below rely on.
constexpr std::uint16_t kPort = 8080;
// Has the bit of every profile set, so a rule with this mask applies whatever the network's
// category.
constexpr std::uint32_t kAll = 0x7fffffff;

// The COM layer as a test sets it: each read answers or fails.
class FakeServices final : public FirewallServices {
 public:
  // Counts before it answers, so that failed reads are counted too.
  Result<std::vector<ConnectedNetwork>> Networks() override {
    ++network_reads;
    if (!networks) return MakeError("NetworkListManager: 0x80040154");
    return *networks;
  }
  Result<FirewallPolicy> Policy() override {
    ++policy_reads;
    if (!policy) return MakeError("NetFwPolicy2: 0x80040154");
    return *policy;
  }
  // While unset, the matching read fails; a freshly made fake therefore fails both.
  std::optional<std::vector<ConnectedNetwork>> networks;
  std::optional<FirewallPolicy> policy;
  int network_reads = 0;
  int policy_reads = 0;
};

// Builds a rule that covers every port and protocol unless told otherwise. It leaves enabled and
// inbound at the struct's defaults, and the tests switch them off where a case needs that.
FirewallRule Rule(std::string app, bool allow, std::uint32_t profiles, std::string ports = "*",
                  int protocol = kProtocolAny) {
  FirewallRule r;
  r.name = "quenara-server.exe";
  r.application = std::move(app);
  r.allow = allow;
  r.profiles = profiles;
  r.local_ports = std::move(ports);
  r.protocol = protocol;
  return r;
}

// Switches the firewall on for all three profiles, so that the rules alone decide. With an empty
// list everything is blocked, as inbound traffic needs an allow rule.
FirewallPolicy AllOn(std::vector<FirewallRule> rules) {
  FirewallPolicy p;
  p.enabled_domain = p.enabled_private = p.enabled_public = true;
  p.rules = std::move(rules);
  return p;
}

// The id is in capitals here, while the decision table lists the network under the same id in
// small letters: the match has to ignore case.
const RankedAddress kWifi{"192.168.1.20", "Wi-Fi", "{5A1E-WIFI}", AdapterKind::kWifi, true};

TEST(FirewallDecision, RulesProfilesAndTheFirewallsState) {
  struct Case {
    const char* what;
    NetworkCategory category;
    FirewallPolicy policy;
    Reachability state;
  };
  // This rule and the outbound one would open the port but for the one flag turned off, so
  // kBlocked can only come from that flag.
  FirewallRule disabled = Rule(kProgram, true, kAll);
  disabled.enabled = false;
  FirewallRule outbound = Rule(kProgram, true, kAll);
  outbound.inbound = false;
  // Has no rules, which would mean blocked if the firewall were on; kOpen can only come from its
  // being off.
  FirewallPolicy public_off = AllOn({});
  public_off.enabled_public = false;
  // Has a rule that allows everything, yet the answer must be kUnknown: a state that was not read
  // is not made up for by the rules.
  FirewallPolicy public_unknown = AllOn({Rule(kProgram, true, kAll)});
  public_unknown.enabled_public.reset();
  // A rule counts when its program, profile, protocol and ports all match, and a matching block
  // rule beats any allow rule regardless of their order. An empty program stands for any program:
  // the rule for TCP "80,8000-8100" opens 8080 to all. Protocol 17 is UDP and does not help a
  // server on TCP. A block on 9000 does not touch 8080, so the allow rule beside it still holds.
  const std::vector<Case> cases = {
      // What the firewall's prompt makes when only "Private" is ticked: an
      // allow rule for private and a block rule for public.
      {"prompt's rules on a public network", NetworkCategory::kPublic,
       AllOn({Rule(kProgram, true, kProfilePrivate), Rule(kProgram, false, kProfilePublic)}), Reachability::kBlocked},
      {"prompt's rules on a private network", NetworkCategory::kPrivate,
       AllOn({Rule(kProgram, true, kProfilePrivate), Rule(kProgram, false, kProfilePublic)}), Reachability::kOpen},
      {"a block rule wins over an allow rule for every profile", NetworkCategory::kPrivate,
       AllOn({Rule(kProgram, true, kAll), Rule(kProgram, false, kProfilePrivate)}), Reachability::kBlocked},
      {"Allow-Phones.cmd's rule on any profile", NetworkCategory::kPublic, AllOn({Rule(kProgram, true, kAll)}),
       Reachability::kOpen},
      {"no rule at all", NetworkCategory::kPrivate, AllOn({}), Reachability::kBlocked},
      {"a rule for another program", NetworkCategory::kPrivate,
       AllOn({Rule("C:\\Other\\quenara-server.exe", true, kAll)}), Reachability::kBlocked},
      {"path compared without case or slash kind", NetworkCategory::kPrivate,
       AllOn({Rule("c:/events/QUENARA/quenara-server.exe", true, kAll)}), Reachability::kOpen},
      {"a port rule for any program", NetworkCategory::kPublic, AllOn({Rule("", true, kAll, "80,8000-8100", kProtocolTcp)}),
       Reachability::kOpen},
      {"an allow rule for other ports", NetworkCategory::kPrivate, AllOn({Rule(kProgram, true, kAll, "80,443")}),
       Reachability::kBlocked},
      {"an allow rule for UDP only", NetworkCategory::kPrivate, AllOn({Rule(kProgram, true, kAll, "*", 17)}),
       Reachability::kBlocked},
      {"a block rule for other ports leaves the allow rule", NetworkCategory::kPublic,
       AllOn({Rule(kProgram, false, kAll, "9000"), Rule(kProgram, true, kAll)}), Reachability::kOpen},
      {"a disabled rule counts for nothing", NetworkCategory::kPrivate, AllOn({disabled}), Reachability::kBlocked},
      {"an outbound rule counts for nothing", NetworkCategory::kPrivate, AllOn({outbound}), Reachability::kBlocked},
      {"the firewall off for the profile", NetworkCategory::kPublic, public_off, Reachability::kOpen},
      {"the firewall's state for the profile unknown", NetworkCategory::kPublic, public_unknown,
       Reachability::kUnknown},
      {"the network's category unknown", NetworkCategory::kUnknown, AllOn({Rule(kProgram, true, kAll)}),
       Reachability::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServices services;
    services.networks = std::vector<ConnectedNetwork>{{"{5a1e-wifi}", "Hall Guests", c.category}};
    services.policy = c.policy;
    const auto entries = CheckFirewall(services, {kWifi}, kProgram, kPort);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].address, "192.168.1.20");
    EXPECT_EQ(entries[0].network, std::optional<std::string>("Hall Guests"));
    EXPECT_EQ(entries[0].category, c.category);
    EXPECT_EQ(entries[0].state, c.state);
  }
}

TEST(FirewallDecision, WhatCannotBeReadIsUnknown) {
  FakeServices services;  // both reads fail, as COM classes missing under wine do
  const RankedAddress vpn{"10.8.0.2", "tun", "{OTHER}", AdapterKind::kVirtual, false};
  auto entries = CheckFirewall(services, {kWifi, vpn}, kProgram, kPort);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(services.network_reads, 1) << "one read per check, not per address";
  EXPECT_EQ(services.policy_reads, 1);
  for (const auto& e : entries) {
    EXPECT_EQ(e.network, std::nullopt);
    EXPECT_EQ(e.category, NetworkCategory::kUnknown);
    EXPECT_EQ(e.state, Reachability::kUnknown);
  }

  // The network is known, the policy not.
  services.networks = std::vector<ConnectedNetwork>{{"{5A1E-WIFI}", "Hall Guests", NetworkCategory::kPublic}};
  // The policy is still unset from the first part, so only the network read succeeds this time.
  entries = CheckFirewall(services, {kWifi, vpn}, kProgram, kPort);
  // The network's name and category are reported even though the state is unknown: one failed read
  // does not discard what the other one found.
  EXPECT_EQ(entries[0], (FirewallEntry{"192.168.1.20", "Hall Guests", NetworkCategory::kPublic, Reachability::kUnknown}));
  // An address on no listed network (the VPN's) stays unknown.
  EXPECT_EQ(entries[1], (FirewallEntry{"10.8.0.2", std::nullopt, NetworkCategory::kUnknown, Reachability::kUnknown}));

  // No addresses give an empty list, not an error.
  EXPECT_TRUE(CheckFirewall(services, {}, kProgram, kPort).empty());
}

TEST(FirewallDecision, PortLists) {
  struct Case {
    const char* ports;
    bool covers;
  };
  // An empty list and a star cover every port, and a star counts at any place in the list. Spaces
  // are ignored around numbers and around the dash: "80, 8000 - 8100" covers 8080. Ranges include
  // their ends, so 8081-9000 misses it by one. An entry that is not wholly a number or a range,
  // such as "RPC", "8080x" or "-8080", covers nothing.
  const Case cases[] = {
      {"", true},         {"*", true},          {"8080", true},       {" 8080 ", true},   {"80,8080", true},
      {"8000-8100", true}, {"80, 8000 - 8100", true}, {"8081", false},  {"80,443", false}, {"8081-9000", false},
      {"RPC", false},     {"8080x", false},     {"-8080", false},     {"80,*", true},
  };
  // The quotes make empty lists and outer spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(PortListCovers(c.ports, kPort), c.covers) << '"' << c.ports << '"';
}

}  // namespace
}  // namespace quenara::platform::os

/*
 * Tests what the admin side reports about phones at a venue: the count of recent remote peers, the
 * JSON members built from addresses, power, firewall and phones, and the lines logged when the
 * firewall state changes. Time and wall clock are passed into Phones as arguments, so minutes pass
 * here without sleeping. The firewall tests inject a services object, an address source and a line
 * sink into FirewallWatch. They then alternate between changing what the services answer and
 * calling Check, since only Check is expected to bring a change into Entries or the lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "admin/firewall_watch.hpp"
#include "admin/handlers.hpp"
#include "admin/phones.hpp"

namespace quenara::admin {
namespace {

using namespace std::chrono_literals;
using platform::os::AdapterKind;
using platform::os::FirewallEntry;
using platform::os::NetworkCategory;
using platform::os::Reachability;

// Two clocks run side by side: the steady one decides who is inside the ten-minute window, and the
// wall time only feeds first_seen_at.
TEST(Phones, CountsDistinctNonLoopbackPeersOfTheLastTenMinutes) {
  Phones phones;
  // An hour past the epoch, so that t0 minus ten minutes is still a positive clock value.
  const auto t0 = Phones::Clock::time_point{} + 1h;
  // sys_days is a UTC date, so wall stands for 18:30 UTC.
  const auto wall = std::chrono::sys_days{std::chrono::year{2026} / 6 / 12} + 18h + 30min;
  // This PC's own requests never count.
  for (const char* local : {"127.0.0.1:5000", "127.9.9.9:1", "[::1]:5000", "::ffff:127.0.0.1:80", "not an address"}) {
    phones.Seen(local, t0, wall);
  }
  // Neither loopback in any spelling nor unreadable text may count or set the first arrival.
  EXPECT_EQ(phones.Read(t0).last_ten_minutes, 0U);
  EXPECT_EQ(phones.Read(t0).first_seen_at, std::nullopt);

  phones.Seen("192.168.1.30:51000", t0 + 1s, wall + 1s);
  phones.Seen("192.168.1.30:51002", t0 + 2s, wall + 2s);  // the same phone, another connection
  phones.Seen("[fe80::1c2:3ff:fe4:5]:6000", t0 + 3s, wall + 3s);
  // The third distinct address. Peers are told apart by address without port, so four requests
  // give three phones.
  phones.Seen("192.168.1.31:40000", t0 + 5min, wall + 5min);
  auto read = phones.Read(t0 + 5min);
  EXPECT_EQ(read.last_ten_minutes, 3U);
  EXPECT_EQ(read.first_seen_at, wall + 1s);

  // Ten minutes after their last request the first two have gone; the
  // first arrival stays.
  read = phones.Read(t0 + 3s + 10min + 1s);
  // The clock reads t0 + 10min 4s. The .30 phone was last heard 10min 2s ago and the IPv6 one
  // 10min 1s ago, so both are out; .31 is 5min 4s old and stays.
  EXPECT_EQ(read.last_ten_minutes, 1U);
  EXPECT_EQ(read.first_seen_at, wall + 1s);
  // A phone that comes back counts again.
  phones.Seen("192.168.1.30:51003", t0 + 20min, wall + 20min);
  // At t0 + 20min the .31 phone is 15 minutes old and gone, so the one counted is .30 with its new
  // request.
  EXPECT_EQ(phones.Read(t0 + 20min).last_ten_minutes, 1U);
  EXPECT_EQ(phones.Read(t0 + 20min).first_seen_at, wall + 1s);
}

// The address is what identifies a phone, so every spelling of one peer has to reduce to the same
// text, and whatever cannot be a phone has to give nullopt.
TEST(Phones, AddressOfARemoteText) {
  struct Case {
    const char* remote;
    std::optional<std::string> address;
  };
  // The port and the IPv6 brackets are stripped, and an IPv4 address mapped into IPv6 comes back
  // in dotted form. Loopback, the unspecified address, an unclosed bracket and a host name give
  // nullopt.
  const Case cases[] = {
      {"192.168.1.30:51000", "192.168.1.30"},
      {"10.0.0.2", "10.0.0.2"},
      {"[fe80::1]:80", "fe80::1"},
      {"::ffff:192.168.1.9", "192.168.1.9"},
      {"127.0.0.1:1", std::nullopt},
      {"[::1]:1", std::nullopt},
      {"0.0.0.0:1", std::nullopt},
      {"", std::nullopt},
      {"[::1", std::nullopt},
      {"phone:80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Phones::PhoneAddress(c.remote), c.address) << c.remote;
}

// The whole serialized text is compared, so member names, their order and null against absent all
// count. Boost.JSON writes members in insertion order, so reordering the inserts in AddVenueStats
// breaks this test.
TEST(VenueStats, MembersAsTheAdminPageReadsThem) {
  boost::json::object stats;
  const std::vector<platform::os::RankedAddress> addresses = {
      {"192.168.1.20", "Wi-Fi", "{A}", AdapterKind::kWifi, true},
      {"172.22.64.1", "vEthernet (WSL)", "{B}", AdapterKind::kVirtual, false},
  };
  platform::os::PowerStatus power;
  power.on_battery = true;
  power.battery_percent = 42;
  // The second entry has no network name, which must come out as a JSON null and not as an empty
  // string.
  const std::vector<FirewallEntry> firewall = {
      {"192.168.1.20", "Hall Guests", NetworkCategory::kPublic, Reachability::kBlocked},
      {"172.22.64.1", std::nullopt, NetworkCategory::kUnknown, Reachability::kUnknown},
  };
  Phones::Snapshot phones;
  phones.last_ten_minutes = 2;
  phones.first_seen_at = std::chrono::sys_days{std::chrono::year{2026} / 6 / 12} + 18h + 30min + 5s;
  // Port 8080 without TLS gives http URLs that carry the port. Both address lists keep the order
  // of the input.
  AddVenueStats(stats, addresses, power, firewall, phones, 8080, false);
  EXPECT_EQ(boost::json::serialize(stats),
            R"j({"lanUrls":["http://192.168.1.20:8080/","http://172.22.64.1:8080/"],)j"
            R"j("lanAddresses":[{"url":"http://192.168.1.20:8080/","interface":"Wi-Fi","kind":"wifi","defaultRoute":true},)j"
            R"j({"url":"http://172.22.64.1:8080/","interface":"vEthernet (WSL)","kind":"virtual","defaultRoute":false}],)j"
            R"j("power":{"onBattery":true,"batteryPercent":42},)j"
            R"j("firewall":[{"address":"192.168.1.20","network":"Hall Guests","category":"public","state":"blocked"},)j"
            R"j({"address":"172.22.64.1","network":null,"category":"unknown","state":"unknown"}],)j"
            R"j("phones":{"lastTenMinutes":2,"firstSeenAt":"2026-06-12T18:30:05Z"}})j");

  // Nothing known: empty lists and nulls, never a missing member.
  boost::json::object empty;
  // Without a power reading the power object is still written, with null in both members.
  AddVenueStats(empty, {}, std::nullopt, {}, Phones::Snapshot{}, 443, true);
  EXPECT_EQ(boost::json::serialize(empty),
            R"j({"lanUrls":[],"lanAddresses":[],"power":{"onBattery":null,"batteryPercent":null},)j"
            R"j("firewall":[],"phones":{"lastTenMinutes":0,"firstSeenAt":null}})j");
}

// Services whose answer the test changes between checks.
class ScriptedServices final : public platform::os::FirewallServices {
 public:
  // An unset category stands for a failed query. Otherwise there is one network on adapter {A},
  // the id the test's addresses carry, which is how an address finds its network.
  Result<std::vector<platform::os::ConnectedNetwork>> Networks() override {
    if (!category) return MakeError("no network list");
    return std::vector<platform::os::ConnectedNetwork>{{"{A}", "Hall Guests", *category}};
  }
  // The firewall is on for all three profiles and the only rule allows the program on private
  // networks. The category alone therefore decides the outcome: public is blocked, private is
  // open.
  Result<platform::os::FirewallPolicy> Policy() override {
    platform::os::FirewallPolicy p;
    p.enabled_domain = p.enabled_private = p.enabled_public = true;
    platform::os::FirewallRule allow_private;
    allow_private.application = "C:\\Q\\quenara-server.exe";
    allow_private.profiles = platform::os::kProfilePrivate;
    p.rules.push_back(allow_private);
    return p;
  }
  // Set by the test between checks; empty makes Networks fail.
  std::optional<NetworkCategory> category;
};

TEST(FirewallWatch, SaysOncePerChangeThatTheFirewallBlocksPhones) {
  auto services = std::make_unique<ScriptedServices>();
  // The pointer is moved into the watch below, so this reference is the test's only way to change
  // the answers afterwards. It must not be used once the watch is gone.
  ScriptedServices& scripted = *services;
  std::vector<std::string> lines;
  // Two addresses on the same network make one line, not two.
  auto addresses = [] {
    return std::vector<platform::os::RankedAddress>{{"192.168.1.20", "Wi-Fi", "{A}", AdapterKind::kWifi, true},
                                                    {"192.168.1.21", "Wi-Fi", "{A}", AdapterKind::kWifi, true}};
  };
  // The path equals the one in the allow rule, without which the private case would not come out
  // open. The sink writes to lines by reference, and lines is declared before the watch so that it
  // outlives it.
  FirewallWatch watch(std::move(services), {"C:\\Q\\quenara-server.exe", 8080, true}, addresses,
                      [&lines](const std::string& line) { lines.push_back(line); });
  const std::string blocked =
      "Windows Firewall blocks phones on Hall Guests (public network): run Allow-Phones.cmd in the program's "
      "folder, or set this network to Private.";

  scripted.category = NetworkCategory::kPublic;
  watch.Check();
  EXPECT_EQ(lines, std::vector<std::string>{blocked});
  // Entries keeps one element per address, although the two share one line.
  EXPECT_EQ(watch.Entries().size(), 2U);
  EXPECT_EQ(watch.Entries()[0].state, Reachability::kBlocked);
  watch.Check();  // no change, no line
  EXPECT_EQ(lines.size(), 1U);

  scripted.category = NetworkCategory::kPrivate;  // the host made it private
  watch.Check();
  // Becoming open is a change that is not announced.
  EXPECT_EQ(lines.size(), 1U);
  EXPECT_EQ(watch.Entries()[0].state, Reachability::kOpen);

  scripted.category = NetworkCategory::kPublic;  // and back
  watch.Check();
  // The open state in between was remembered, so being blocked again counts as a new change and
  // repeats the same text.
  EXPECT_EQ(lines, (std::vector<std::string>{blocked, blocked}));

  scripted.category.reset();  // the network list fails: said once
  watch.Check();
  watch.Check();
  // Two failing checks add a single line. ASSERT stops here on a wrong count, because the next
  // line indexes the third element.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[2], "Windows Firewall: cannot tell whether phones get through (state unknown).");
}

// An unknown state is logged in the test above but must stay silent here, where the third member
// of the program description is false instead of true.
TEST(FirewallWatch, WithoutWindowsFirewallUnknownIsSaidNowhere) {
  std::vector<std::string> lines;
  auto addresses = [] {
    return std::vector<platform::os::RankedAddress>{{"192.168.1.20", "wlan0", "", AdapterKind::kWifi, true}};
  };
  FirewallWatch watch(platform::os::SystemFirewallServices(), {"/usr/bin/quenara-server", 8080, false}, addresses,
                      [&lines](const std::string& line) { lines.push_back(line); });
  watch.Check();
  EXPECT_TRUE(lines.empty());
  // The address is still listed, so the state can be read even though nothing was logged.
  ASSERT_EQ(watch.Entries().size(), 1U);
  EXPECT_EQ(watch.Entries()[0].state, Reachability::kUnknown);
}

}  // namespace
}  // namespace quenara::admin

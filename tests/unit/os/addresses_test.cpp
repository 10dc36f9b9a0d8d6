/*
 * Ranking a machine's addresses and sorting its adapters into kinds, checked on hand-written
 * facts, so no test depends on the network of the machine it runs on. RankAddresses flattens a
 * list of adapters into one list of addresses, best first. ClassifyLinux and ClassifyWindows each
 * turn one system's facts into the AdapterKind that this ranking sorts by, and
 * DefaultRouteInterfaces reads from a routing table which interfaces carry a default route. The
 * tests are mostly tables of cases, and the rows that differ in a single fact show which fact
 * decides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/addresses.hpp"

namespace quenara::platform::os {
namespace {

using K = AdapterKind;

// Joins address and interface into one string, so that a single vector comparison checks the
// order, the count and the adapter each address came from.
std::vector<std::string> Order(const std::vector<RankedAddress>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.ip + " " + r.interface_name);
  return out;
}

TEST(RankAddresses, PhysicalWithDefaultRouteThenHotspotThenPhysicalThenOtherThenVirtual) {
  struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"a WSL adapter listed first goes last",
       {{"vEthernet (WSL)", "", K::kVirtual, false, {"172.22.64.1"}},
        {"Wi-Fi", "", K::kWifi, true, {"192.168.1.20"}}},
       {"192.168.1.20 Wi-Fi", "172.22.64.1 vEthernet (WSL)"}},
      {"the default route decides between two physical adapters",
       {{"eth0", "", K::kEthernet, false, {"10.0.0.5"}}, {"wlan0", "", K::kWifi, true, {"192.168.0.7"}}},
       {"192.168.0.7 wlan0", "10.0.0.5 eth0"}},
      {"the hotspot comes after the routed adapter but before other physical ones",
       {{"eth0", "", K::kEthernet, false, {"10.0.0.5"}},
        {"Local Area Connection* 10", "", K::kHotspot, false, {"192.168.137.1"}},
        {"Wi-Fi", "", K::kWifi, true, {"192.168.1.20"}}},
       {"192.168.1.20 Wi-Fi", "192.168.137.1 Local Area Connection* 10", "10.0.0.5 eth0"}},
      {"without a default route the hotspot leads",
       {{"Wi-Fi", "", K::kWifi, false, {"169.254.2.2"}},
        {"Local Area Connection* 10", "", K::kHotspot, false, {"192.168.137.1"}}},
       {"192.168.137.1 Local Area Connection* 10", "169.254.2.2 Wi-Fi"}},
      {"a virtual adapter with the default route (a VPN) still goes last",
       {{"tun0", "", K::kVirtual, true, {"10.8.0.2"}},
        {"wwan0", "", K::kOther, false, {"100.64.1.2"}},
        {"eth0", "", K::kEthernet, false, {"192.168.5.5"}}},
       {"192.168.5.5 eth0", "100.64.1.2 wwan0", "10.8.0.2 tun0"}},
      {"an adapter's addresses stay together in their order; the system's order breaks ties",
       {{"eth1", "", K::kEthernet, false, {"10.1.0.1", "10.1.0.2"}},
        {"eth0", "", K::kEthernet, false, {"10.0.0.1"}}},
       {"10.1.0.1 eth1", "10.1.0.2 eth1", "10.0.0.1 eth0"}},
      {"loopback addresses are left out", {{"lo:1", "", K::kOther, false, {"127.0.0.2", "10.9.9.9"}}}, {"10.9.9.9 lo:1"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Order(RankAddresses(c.adapters)), c.order);
  }
}

TEST(RankAddresses, CarriesKindRouteAndId) {
  const auto ranked = RankAddresses({{"Wi-Fi", "{GUID-1}", K::kWifi, true, {"192.168.1.20"}}});
  // An assertion that stops the test, since the lines below index the first element.
  ASSERT_EQ(ranked.size(), 1U);
  EXPECT_EQ(ranked[0].kind, K::kWifi);
  EXPECT_TRUE(ranked[0].default_route);
  EXPECT_EQ(ranked[0].adapter_id, "{GUID-1}");
}

TEST(ClassifyLinux, ByWhatSysfsShows) {
  struct Case {
    LinuxInterfaceFacts facts;
    AdapterKind kind;
  };
  const std::vector<Case> cases = {
      {{"wlp2s0", true, false, 1, {"192.168.1.4"}}, K::kWifi},
      {{"wlp2s0", true, false, 1, {"10.42.0.1"}}, K::kHotspot},
      {{"enp3s0", false, false, 1, {"192.168.1.5"}}, K::kEthernet},
      {{"docker0", false, true, 1, {"172.17.0.1"}}, K::kVirtual},
      {{"br0", false, true, 1, {"192.168.1.6"}}, K::kVirtual},
      {{"veth1", false, true, 1, {"10.0.0.1"}}, K::kVirtual},
      {{"tun0", false, true, 65534, {"10.8.0.2"}}, K::kVirtual},
      {{"wwan0", false, false, 519, {"100.64.0.2"}}, K::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLinux(c.facts), c.kind) << c.facts.name;
}

// A default route has destination and mask 00000000, and the lowest flag bit says that it is up.
// Flags 0003 and 0001 both have that bit, so tun0 counts without a gateway, while eth0 with 0002
// does not. The second default route of wlan0 adds no second name, and the line without columns is
// skipped. The result follows the table and not the metric: wlan0 with 600 comes before tun0 with
// 50.
TEST(DefaultRouteInterfaces, ReadsUpDefaultRoutesOfProcNetRoute) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"  // not up
      "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
      "broken line\n";
  EXPECT_EQ(DefaultRouteInterfaces(table), (std::vector<std::string>{"wlan0", "tun0"}));
  EXPECT_TRUE(DefaultRouteInterfaces("").empty());
}

TEST(ClassifyWindows, ByDescriptionNameAndType) {
  struct Case {
    WindowsAdapterFacts facts;
    AdapterKind kind;
  };
  // The number alone does not settle the kind: 71 is Wi-Fi for the Intel card but a hotspot for
  // the Wi-Fi Direct adapter, and 6 is Ethernet for the Realtek card but virtual for Hyper-V,
  // VirtualBox or TAP. The row "Unnamed" has no telling text, so there 53 by itself must give
  // kVirtual.
  const std::vector<Case> cases = {
      {{71, "Intel(R) Wi-Fi 6 AX201 160MHz", "Wi-Fi"}, K::kWifi},
      {{6, "Realtek PCIe GbE Family Controller", "Ethernet"}, K::kEthernet},
      {{71, "Microsoft Wi-Fi Direct Virtual Adapter #2", "Local Area Connection* 10"}, K::kHotspot},
      {{6, "Hyper-V Virtual Ethernet Adapter", "vEthernet (WSL)"}, K::kVirtual},
      {{6, "Hyper-V Virtual Ethernet Adapter #2", "vEthernet (Default Switch)"}, K::kVirtual},
      {{6, "VirtualBox Host-Only Ethernet Adapter", "Ethernet 2"}, K::kVirtual},
      {{6, "VMware Virtual Ethernet Adapter for VMnet8", "VMware Network Adapter VMnet8"}, K::kVirtual},
      {{6, "TAP-Windows Adapter V9", "Ethernet 3"}, K::kVirtual},
      {{53, "Some VPN Client", "VPN"}, K::kVirtual},
      {{6, "Microsoft Network Adapter Multiplexor Driver", "Network Bridge"}, K::kVirtual},
      {{6, "DockerNAT", "vEthernet (DockerNAT)"}, K::kVirtual},
      {{131, "WireGuard Tunnel", "wg0"}, K::kVirtual},
      {{53, "Unnamed", "x"}, K::kVirtual},
      {{243, "Mobile Broadband Adapter", "Cellular"}, K::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyWindows(c.facts), c.kind) << c.facts.description;
}

}  // namespace
}  // namespace quenara::platform::os

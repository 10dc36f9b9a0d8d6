/*
 * Finds the machine's IPv4 addresses and puts the ones another device can most likely reach first.
 * ListAdapters, written once per system, collects raw facts and passes them to ClassifyWindows or
 * ClassifyLinux, which settle each adapter's kind; RankAddresses then sorts the adapters by kind
 * and default route and flattens them into one list of addresses. RankedLanAddresses runs the two
 * in sequence. The classifying, route-parsing and ranking functions touch no system state, so the
 * same input gives the same result.
 */
#include "platform/os/addresses.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/os/os.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace quenara::platform::os {

std::string_view KindName(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::kWifi:
      return "wifi";
    case AdapterKind::kEthernet:
      return "ethernet";
    case AdapterKind::kHotspot:
      return "hotspot";
    case AdapterKind::kVirtual:
      return "virtual";
    case AdapterKind::kOther:
      break;
  }
  return "other";
}

namespace {

// Only these two kinds move up in Rank for holding the default route.
bool Physical(AdapterKind kind) { return kind == AdapterKind::kWifi || kind == AdapterKind::kEthernet; }

// Lower is offered first.
int Rank(const Adapter& a) {
  // A virtual adapter ranks 4 even with the default route, so a VPN that has taken over the route
  // still comes after an Ethernet adapter without it, which ranks 2.
  if (Physical(a.kind) && a.default_route) return 0;
  if (a.kind == AdapterKind::kHotspot) return 1;
  if (Physical(a.kind)) return 2;
  if (a.kind == AdapterKind::kOther) return 3;
  return 4;
}

// Folds ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string DottedQuad(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

std::vector<RankedAddress> RankAddresses(const std::vector<Adapter>& adapters) {
  std::vector<const Adapter*> order;
  for (const Adapter& a : adapters) order.push_back(&a);
  // The sort must be stable, since Rank ties are common and the system's order decides them. It
  // moves pointers into `adapters`, which outlives this call, rather than whole adapters.
  std::stable_sort(order.begin(), order.end(), [](const Adapter* x, const Adapter* y) { return Rank(*x) < Rank(*y); });
  std::vector<RankedAddress> out;
  for (const Adapter* a : order) {
    for (const std::string& ip : a->ipv4) {
      if (ip.starts_with("127.")) continue;
      out.push_back(RankedAddress{ip, a->name, a->id, a->kind, a->default_route});
    }
  }
  return out;
}

AdapterKind ClassifyLinux(const LinuxInterfaceFacts& facts) {
  // Tested first, so a virtual device stays virtual even if it reports link type 1, as bridges and
  // veth pairs do.
  if (facts.virtual_device) return AdapterKind::kVirtual;
  if (facts.wireless) {
    const bool shares = std::find(facts.ipv4.begin(), facts.ipv4.end(), "10.42.0.1") != facts.ipv4.end();
    return shares ? AdapterKind::kHotspot : AdapterKind::kWifi;
  }
  // Wi-Fi interfaces usually report type 1 as well, so this test has to come after the wireless
  // one.
  if (facts.link_type == 1) return AdapterKind::kEthernet;
  return AdapterKind::kOther;
}

std::vector<std::string> DefaultRouteInterfaces(std::string_view proc_net_route) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first
  // line names the columns.
  constexpr unsigned kRouteUp = 0x1;
  std::vector<std::string> out;
  std::istringstream lines{std::string(proc_net_route)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // A blank or cut-off line yields fewer than eight fields and is skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // The flags are hexadecimal: "0003" has bit 0x1 set, so that route is up.
    const unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination != "00000000" || mask != "00000000" || (flag_bits & kRouteUp) == 0) continue;
    // An interface may hold several default routes, for instance with different metrics, but is
    // listed once.
    if (std::find(out.begin(), out.end(), iface) == out.end()) out.push_back(iface);
  }
  return out;
}

AdapterKind ClassifyWindows(const WindowsAdapterFacts& facts) {
  constexpr unsigned kEthernet = 6;
  constexpr unsigned kPpp = 23;
  constexpr unsigned kPropVirtual = 53;
  constexpr unsigned kWifi = 71;
  constexpr unsigned kTunnel = 131;
  // The line break keeps a word from matching across the end of the description and the start of
  // the name.
  const std::string text = Lower(facts.description) + "\n" + Lower(facts.friendly_name);
  auto mentions = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
  // The mobile hotspot runs on the Wi-Fi Direct virtual adapter.
  if (mentions("wi-fi direct virtual adapter")) return AdapterKind::kHotspot;
  // Keep these in lower case, as the searched text is lowered. The array size must equal the
  // number of words: a larger one would add empty entries, which are found in any text and would
  // turn each adapter that gets this far virtual. The hotspot test has to precede this list
  // because its adapter's name contains "virtual".
  static constexpr std::array<std::string_view, 22> kVirtualWords = {
      "hyper-v",   "vethernet", "wsl",       "virtualbox", "vmware",   "docker",    "vpn",      "tap-",
      "tap adapter", "tap-windows", "wintun", "wireguard", "tunnel",   "bridge",    "virtual",  "loopback",
      "hamachi",   "zerotier",  "tailscale", "anyconnect", "fortinet", "npcap"};
  for (std::string_view word : kVirtualWords) {
    if (mentions(word)) return AdapterKind::kVirtual;
  }
  // The type is the last resort, since many virtual adapters present themselves as Ethernet, type
  // 6.
  switch (facts.if_type) {
    case kWifi:
      return AdapterKind::kWifi;
    case kEthernet:
      return AdapterKind::kEthernet;
    case kPpp:
    case kPropVirtual:
    case kTunnel:
      return AdapterKind::kVirtual;
    default:
      return AdapterKind::kOther;
  }
}

#if defined(_WIN32)

namespace {

std::string Utf8Of(const wchar_t* text) {
  if (text == nullptr) return {};
  return PathToUtf8(std::filesystem::path(text));
}

}  // namespace

Result<std::vector<Adapter>> ListAdapters() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // Without GAA_FLAG_INCLUDE_GATEWAYS the gateway list would stay empty and no adapter would get
  // default_route.
  const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
  // When the buffer is too small the call stores the needed size in `size`, and the next round
  // allocates that much. The list can grow between two calls, hence up to three tries.
  for (int i = 0; i < 3 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) {
    return MakeError("GetAdaptersAddresses: " + SystemText(std::error_code(static_cast<int>(rc), std::system_category())));
  }
  std::vector<Adapter> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    Adapter adapter;
    adapter.name = Utf8Of(a->FriendlyName);
    adapter.id = a->AdapterName != nullptr ? a->AdapterName : "";
    adapter.kind = ClassifyWindows({static_cast<unsigned>(a->IfType), Utf8Of(a->Description), adapter.name});
    // Having a gateway stands for the default route here; the routing table is not read.
    adapter.default_route = a->FirstGatewayAddress != nullptr;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      adapter.ipv4.push_back(DottedQuad(reinterpret_cast<const std::uint8_t*>(&in->sin_addr)));
    }
    if (!adapter.ipv4.empty()) out.push_back(std::move(adapter));
  }
  return out;
}

#else

namespace {

// The error_code overload does not throw; a path that cannot be examined counts as missing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A file that cannot be opened gives empty text, which the callers read as no default routes or
// link type 0.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<std::vector<Adapter>> ListAdapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    const std::error_code ec(errno, std::generic_category());
    return MakeError("getifaddrs: " + SystemText(ec), ec);
  }
  std::vector<LinuxInterfaceFacts> facts;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    // getifaddrs returns one entry per address, so an interface with two IPv4 addresses appears
    // twice and is gathered here under its name.
    auto found = std::find_if(facts.begin(), facts.end(), [&](const auto& f) { return f.name == it->ifa_name; });
    if (found == facts.end()) {
      facts.push_back(LinuxInterfaceFacts{});
      found = std::prev(facts.end());
      found->name = it->ifa_name;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(static_cast<const void*>(it->ifa_addr));
    found->ipv4.push_back(DottedQuad(reinterpret_cast<const std::uint8_t*>(&in->sin_addr)));
  }
  // The names and addresses were copied into `facts`, so nothing refers to the list any more.
  freeifaddrs(list);

  const std::vector<std::string> defaults = DefaultRouteInterfaces(ReadSmallFile("/proc/net/route"));
  std::vector<Adapter> out;
  for (LinuxInterfaceFacts& f : facts) {
    const std::string sys = "/sys/class/net/" + f.name;
    f.wireless = Exists(sys + "/wireless") || Exists(sys + "/phy80211");
    f.virtual_device = Exists("/sys/devices/virtual/net/" + f.name);
    f.link_type = static_cast<unsigned>(std::strtoul(ReadSmallFile(sys + "/type").c_str(), nullptr, 10));
    Adapter a;
    a.name = f.name;
    a.kind = ClassifyLinux(f);
    a.default_route = std::find(defaults.begin(), defaults.end(), f.name) != defaults.end();
    // Moved only after ClassifyLinux has looked through the addresses for the hotspot's.
    a.ipv4 = std::move(f.ipv4);
    out.push_back(std::move(a));
  }
  return out;
}

#endif

std::vector<RankedAddress> RankedLanAddresses() {
  auto adapters = ListAdapters();
  if (!adapters) return {};
  return RankAddresses(*adapters);
}

}  // namespace quenara::platform::os

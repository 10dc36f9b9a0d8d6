#include "startup/banner.hpp"

namespace quenara::startup {

std::vector<std::string> FilterLanIPv4(const std::vector<platform::os::NetworkInterface>& interfaces) {
  std::vector<std::string> out;
  for (const auto& ni : interfaces) {
    if (!ni.up || ni.loopback) continue;
    for (const auto& addr : ni.addresses) {
      const auto& b = addr.ip;
      const std::uint8_t* v4 = nullptr;
      if (b.size() == 4) {
        v4 = b.data();
      } else if (b.size() == 16) {
        bool mapped = b[10] == 0xff && b[11] == 0xff;
        for (int i = 0; i < 10 && mapped; ++i) mapped = b[static_cast<std::size_t>(i)] == 0;
        if (mapped) v4 = b.data() + 12;
        // An IPv6 loopback or any other IPv6 address is not kept.
      }
      if (v4 == nullptr || v4[0] == 127) continue;
      out.push_back(std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
                    std::to_string(v4[3]));
    }
  }
  return out;
}

std::vector<std::string> lanIPv4() {
  auto interfaces = platform::os::ListInterfaces();
  if (!interfaces) return {};
  return FilterLanIPv4(*interfaces);
}

std::string Banner(const config::Config& cfg, const std::vector<std::string>& lan_ips) {
  const std::string rule(40, '=');
  const std::string guest = cfg.GuestURL(cfg.TLSEnabled);
  std::string b;
  b += rule + "\n";
  b += "  Quenara Upload Server\n";
  b += "  Offline/LAN mode \u2014 no internet required\n";
  b += rule + "\n";
  b += "\n  Guest URL (use on phones):  " + guest + "\n";
  b += "  Admin:                      " + guest + "admin\n";
  if (cfg.TLSEnabled) {
    if (!cfg.PublicHost.empty()) {
      b += "\n  Guests must open the domain name above (not the raw IP).\n";
      b += "  Local DNS must resolve " + cfg.PublicHost + " to this PC on the venue WiFi.\n";
    } else {
      b += "\n  HTTPS: self-signed \u2014 phones show a one-time security warning.\n";
    }
    b += "  http:// also works and redirects to https.\n";
  }
  for (const auto& ip : lan_ips) b += "  (LAN IP: " + ip + ")\n";
  if (cfg.Port == 80 || (cfg.TLSEnabled && cfg.TLSPort == 443)) {
    b += "\n  Tip: Ports 80/443 require Administrator \u2014 use START.bat\n";
  }
  return b;
}

}  // namespace quenara::startup

/*
 * Produces the text shown at start-up and the address checks behind it. lanIPv4 asks the system
 * for its interfaces and FilterLanIPv4 reduces them to dotted IPv4 strings. Banner takes a
 * separately ranked address list and decides which URL guests should type, using the two host
 * checks. Nothing here prints; the functions return strings for the caller.
 */
#include "startup/banner.hpp"

#include <boost/asio/ip/address.hpp>

#include "config/url.hpp"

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
  // A failed query looks the same to the caller as a PC without LAN addresses.
  if (!interfaces) return {};
  return FilterLanIPv4(*interfaces);
}

bool ListensOnEveryAddress(std::string_view host) { return host == "0.0.0.0" || host == "::" || host == "[::]"; }

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // make_address takes no brackets, so "[::1]" is parsed as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  // A domain name does not parse as an address and counts as not loopback; no DNS lookup is made.
  return !ec && address.is_loopback();
}

std::string Banner(const config::Config& cfg, const std::vector<platform::os::RankedAddress>& lan) {
  const std::string rule(40, '=');
  const std::string guest = cfg.GuestURL(cfg.TLSEnabled);
  const std::int64_t port = cfg.TLSEnabled ? cfg.TLSPort : cfg.Port;
  const bool guest_is_loopback = cfg.PublicHost.empty() || IsLoopbackHost(cfg.PublicHost);
  const bool lan_instead = ListensOnEveryAddress(cfg.Host) && guest_is_loopback && !lan.empty();
  std::string b;
  b += rule + "\n";
  b += "  Quenara Upload Server\n";
  b += "  Offline/LAN mode \u2014 no internet required\n";
  b += rule + "\n";
  if (lan_instead) {
    b += "\n  Guest URL (use on phones):  " + config::BaseURL(lan.front().ip, port, cfg.TLSEnabled) + "\n";
    b += "  On this PC: " + guest + "\n";
  } else {
    b += "\n  Guest URL (use on phones):  " + guest + "\n";
  }
  // "admin" is appended directly, so this relies on the guest URL ending in a slash.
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
  for (const auto& a : lan) {
    b += "  (LAN IP: " + a.ip + " \u2014 " + std::string(platform::os::KindName(a.kind)) + ", " + a.interface_name +
         (a.default_route ? ", default route" : "") + ")\n";
  }
  if (cfg.Port == 80 || (cfg.TLSEnabled && cfg.TLSPort == 443)) {
    b += "\n  Tip: Ports 80/443 require Administrator \u2014 use START.bat\n";
  }
  return b;
}

}  // namespace quenara::startup

namespace quenara::startup {

std::string KeepAwakeLine(const Status& kept) {
  if (kept) return "This PC will not go to sleep while the server runs (closing the lid still may).";
  return "Could not keep this PC awake: " + kept.error().message;
}

}  // namespace quenara::startup

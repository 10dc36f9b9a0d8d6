#include <gtest/gtest.h>

#include "startup/banner.hpp"
#include "startup/cli.hpp"

namespace quenara::startup {
namespace {

TEST(CommandLine, ReadsTheConfigOptionInEverySyntax) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string path;
    std::string message;
  };
  using K = ParseOutcome::Kind;
  const std::vector<Case> cases = {
      {{}, K::kRun, "config.yaml", ""},
      {{"-config", "a.yaml"}, K::kRun, "a.yaml", ""},
      {{"--config", "a.yaml"}, K::kRun, "a.yaml", ""},
      {{"-config=a.yaml"}, K::kRun, "a.yaml", ""},
      {{"--config=/x/a.yaml", "rest", "-bogus"}, K::kRun, "/x/a.yaml", ""},
      {{"--", "-config", "a"}, K::kRun, "config.yaml", ""},
      {{"-h"}, K::kHelp, "", ""},
      {{"--help"}, K::kHelp, "", ""},
      {{"-x"}, K::kError, "", "flag provided but not defined: -x"},
      {{"-config"}, K::kError, "", "flag needs an argument: -config"},
      {{"---config"}, K::kError, "", "bad flag syntax: ---config"},
  };
  for (const auto& c : cases) {
    auto out = ParseCommandLine(c.args);
    EXPECT_EQ(out.kind, c.kind) << ::testing::PrintToString(c.args);
    if (c.kind == K::kRun) {
      EXPECT_EQ(out.line.config_path, c.path);
    }
    if (c.kind == K::kError) {
      EXPECT_EQ(out.message, c.message);
    }
  }
}

platform::os::NetworkInterface Iface(bool up, bool loopback, std::vector<std::vector<std::uint8_t>> ips) {
  platform::os::NetworkInterface n;
  n.up = up;
  n.loopback = loopback;
  for (auto& ip : ips) n.addresses.push_back({std::move(ip)});
  return n;
}

TEST(LanIPv4, KeepsIPv4OfUpNonLoopbackInterfacesInOrder) {
  std::vector<std::uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 10, mapped[13] = 0, mapped[14] = 0, mapped[15] = 9;
  std::vector<std::uint8_t> v6(16, 0);
  v6[0] = 0xfe, v6[1] = 0x80, v6[15] = 1;
  auto out = FilterLanIPv4({
      Iface(true, true, {{127, 0, 0, 1}}),
      Iface(true, false, {{192, 168, 1, 10}, v6, {127, 0, 0, 2}, mapped, {192, 168, 1, 10}}),
      Iface(false, false, {{10, 1, 1, 1}}),
      Iface(true, false, {{169, 254, 3, 4}}),
  });
  EXPECT_EQ(out, (std::vector<std::string>{"192.168.1.10", "10.0.0.9", "192.168.1.10", "169.254.3.4"}));
}

TEST(Banner, ShowsTheTLSLinesAndTheTip) {
  config::Config cfg;
  cfg.Port = 8080;
  cfg.TLSPort = 443;
  cfg.TLSEnabled = true;
  auto text = Banner(cfg, {{"192.168.1.5", "eth0", "", platform::os::AdapterKind::kEthernet, false}});
  EXPECT_NE(text.find("  Guest URL (use on phones):  https://localhost/\n  Admin:                      https://localhost/admin\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  HTTPS: self-signed \u2014 phones show a one-time security warning.\n"
                      "  http:// also works and redirects to https.\n  (LAN IP: 192.168.1.5 \u2014 ethernet, eth0)\n\n  Tip:"),
            std::string::npos)
      << text;
  cfg.PublicHost = "photos.example";
  text = Banner(cfg, {});
  EXPECT_NE(text.find("\n  Guests must open the domain name above (not the raw IP).\n"
                      "  Local DNS must resolve photos.example to this PC on the venue WiFi.\n"
                      "  http:// also works and redirects to https.\n"),
            std::string::npos)
      << text;
  cfg.TLSEnabled = false;
  EXPECT_EQ(Banner(cfg, {}).find("Tip:"), std::string::npos);
}

TEST(Banner, GuestLineGivesTheBestLanAddressWhenLoopbackWouldBeNoUseToPhones) {
  using platform::os::AdapterKind;
  const std::vector<platform::os::RankedAddress> lan = {
      {"192.168.1.20", "Wi-Fi", "", AdapterKind::kWifi, true},
      {"172.22.64.1", "vEthernet (WSL)", "", AdapterKind::kVirtual, false},
  };
  struct Case {
    const char* what;
    std::string host;
    std::string public_host;
    bool tls;
    std::vector<platform::os::RankedAddress> lan;
    std::string lines;  // from the guest line to the admin line
  };
  const std::vector<Case> cases = {
      {"every address, no public host", "0.0.0.0", "", false, lan,
       "  Guest URL (use on phones):  http://192.168.1.20:8080/\n"
       "  On this PC: http://localhost:8080/\n"
       "  Admin:                      http://localhost:8080/admin\n"},
      {"every IPv6 address, a loopback public host, TLS", "[::]", "127.0.0.1", true, lan,
       "  Guest URL (use on phones):  https://192.168.1.20:8443/\n"
       "  On this PC: https://127.0.0.1:8443/\n"
       "  Admin:                      https://127.0.0.1:8443/admin\n"},
      {"a loopback host keeps today's lines", "127.0.0.1", "", false, lan,
       "  Guest URL (use on phones):  http://localhost:8080/\n"
       "  Admin:                      http://localhost:8080/admin\n"},
      {"a public host is what guests open", "0.0.0.0", "photos.lan", false, lan,
       "  Guest URL (use on phones):  http://photos.lan:8080/\n"
       "  Admin:                      http://photos.lan:8080/admin\n"},
      {"no LAN address to offer", "0.0.0.0", "", false, {},
       "  Guest URL (use on phones):  http://localhost:8080/\n"
       "  Admin:                      http://localhost:8080/admin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config::Config cfg;
    cfg.Host = c.host;
    cfg.Port = 8080;
    cfg.TLSPort = 8443;
    cfg.TLSEnabled = c.tls;
    cfg.PublicHost = c.public_host;
    const std::string text = Banner(cfg, c.lan);
    EXPECT_NE(text.find("\n\n" + c.lines), std::string::npos) << text;
  }
}

TEST(Banner, ListsTheLanAddressesInTheirOrderWithTheirKind) {
  using platform::os::AdapterKind;
  config::Config cfg;
  cfg.Host = "0.0.0.0";
  cfg.Port = 8080;
  const std::string text = Banner(cfg, {{"192.168.1.20", "Wi-Fi", "", AdapterKind::kWifi, true},
                                        {"192.168.137.1", "Local Area Connection* 10", "", AdapterKind::kHotspot, false},
                                        {"172.22.64.1", "vEthernet (WSL)", "", AdapterKind::kVirtual, false}});
  EXPECT_NE(text.find("  (LAN IP: 192.168.1.20 \u2014 wifi, Wi-Fi, default route)\n"
                      "  (LAN IP: 192.168.137.1 \u2014 hotspot, Local Area Connection* 10)\n"
                      "  (LAN IP: 172.22.64.1 \u2014 virtual, vEthernet (WSL))\n"),
            std::string::npos)
      << text;
}

TEST(Banner, KeepAwakeLine) {
  EXPECT_EQ(KeepAwakeLine(Status{}),
            "This PC will not go to sleep while the server runs (closing the lid still may).");
  EXPECT_EQ(KeepAwakeLine(MakeError("no system bus: no such file or directory")),
            "Could not keep this PC awake: no system bus: no such file or directory");
}

TEST(Banner, WhichHostsListenEverywhereOrOnlyHere) {
  for (const char* every : {"0.0.0.0", "::", "[::]"}) EXPECT_TRUE(ListensOnEveryAddress(every)) << every;
  for (const char* one : {"127.0.0.1", "192.168.1.2", "localhost", ""}) EXPECT_FALSE(ListensOnEveryAddress(one)) << one;
  for (const char* here : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) EXPECT_TRUE(IsLoopbackHost(here)) << here;
  for (const char* away : {"photos.lan", "192.168.1.2", "0.0.0.0", "[::]", ""}) EXPECT_FALSE(IsLoopbackHost(away)) << away;
}

}  // namespace
}  // namespace quenara::startup

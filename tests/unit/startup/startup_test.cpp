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
  auto text = Banner(cfg, {"192.168.1.5"});
  EXPECT_NE(text.find("  Guest URL (use on phones):  https://localhost/\n  Admin:                      https://localhost/admin\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  HTTPS: self-signed \u2014 phones show a one-time security warning.\n"
                      "  http:// also works and redirects to https.\n  (LAN IP: 192.168.1.5)\n\n  Tip:"),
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

}  // namespace
}  // namespace quenara::startup

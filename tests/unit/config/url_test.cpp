/*
 * Tests the addresses shown to guests. BaseURL builds one from host, port and scheme, and
 * Config::GuestURL chooses the host and port to build it from.
 */
#include "config/url.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace quenara::config {
namespace {

TEST(UrlTest, BaseURL) {
  struct Case {
    const char* host;
    std::int64_t port;
    bool tls;
    const char* want;
  };
  // 80 and 443 are both left out whatever the scheme is; every other number is written as it
  // stands, even 0 or -1, so no range check happens here.
  const Case cases[] = {
      {"localhost", 80, false, "http://localhost/"},
      {"localhost", 443, false, "http://localhost/"},  // 443 is dropped even for http
      {"localhost", 80, true, "https://localhost/"},
      {"192.168.1.10", 8080, false, "http://192.168.1.10:8080/"},
      {"192.168.1.10", 8443, true, "https://192.168.1.10:8443/"},
      {"photos.lan", 0, false, "http://photos.lan:0/"},
      {"photos.lan", -1, true, "https://photos.lan:-1/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseURL(c.host, c.port, c.tls), c.want) << c.host << " " << c.port << " " << c.tls;
  }
}

// An empty public host becomes localhost. The argument, not the TLSEnabled field, picks the scheme
// and the port: with ports 8080 and 8443, false gives http on 8080 and true gives https on 8443.
TEST(UrlTest, GuestURL) {
  struct Case {
    const char* public_host;
    std::int64_t port;
    std::int64_t tls_port;
    bool tls;
    const char* want;
  };
  const Case cases[] = {
      {"", 80, 443, false, "http://localhost/"},
      {"", 443, 443, false, "http://localhost/"},
      {"", 8080, 443, false, "http://localhost:8080/"},
      {"192.168.1.10", 8080, 443, false, "http://192.168.1.10:8080/"},
      {"192.168.1.10", 8080, 8443, true, "https://192.168.1.10:8443/"},
      {"192.168.1.10", 8080, 443, true, "https://192.168.1.10/"},
  };
  for (const Case& c : cases) {
    // A fresh Config for each case, filled by hand, so neither Load nor its defaults play a part.
    Config cfg;
    cfg.PublicHost = c.public_host;
    cfg.Port = c.port;
    cfg.TLSPort = c.tls_port;
    EXPECT_EQ(cfg.GuestURL(c.tls), c.want) << c.public_host << " " << c.port << "/" << c.tls_port << " " << c.tls;
  }
}

}  // namespace
}  // namespace quenara::config

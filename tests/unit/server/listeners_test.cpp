#include "server/listeners.hpp"

#include <gtest/gtest.h>

namespace quenara::server {
namespace {

TEST(Listeners, FollowTheConfigurationInStartOrder) {
  struct Expected {
    std::string line;
    std::string failure;
    std::string addr;
    bool tls;
    bool idle_timeout;
  };
  struct Case {
    bool tls;
    std::int64_t port;
    std::vector<Expected> listeners;
  };
  const std::vector<Case> cases = {
      {false, 8080, {{"HTTP listening on port 8080\n", "server error", "127.0.0.1:8080", false, true}}},
      {true,
       8080,
       {{"HTTPS listening on port 8443\n", "HTTPS server error", "127.0.0.1:8443", true, true},
        {"HTTP  listening on port 8080 (redirects to HTTPS)\n", "HTTP redirect error", "127.0.0.1:8080", false,
         false}}},
      {true, 0, {{"HTTPS listening on port 8443\n", "HTTPS server error", "127.0.0.1:8443", true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tls ? "tls" : "plain") + " port " + std::to_string(c.port));
    config::Config cfg;
    cfg.Host = "127.0.0.1";
    cfg.Port = c.port;
    cfg.TLSEnabled = c.tls;
    cfg.TLSPort = 8443;
    cfg.TLSCertPath = "cert.pem";
    cfg.TLSKeyPath = "key.pem";
    auto listeners = Listeners(cfg, [](platform::http::Request&, platform::http::ResponseWriter&)
                                        -> boost::asio::awaitable<void> { co_return; });
    ASSERT_EQ(listeners.size(), c.listeners.size());
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      const auto& got = listeners[i];
      const auto& want = c.listeners[i];
      EXPECT_EQ(got.line, want.line);
      EXPECT_EQ(got.failure, want.failure);
      EXPECT_EQ(got.addr, want.addr);
      EXPECT_EQ(!got.tls_cert.empty(), want.tls);
      EXPECT_EQ(got.tls_key, want.tls ? "key.pem" : "");
      EXPECT_EQ(got.options.idle_timeout.has_value(), want.idle_timeout);
      EXPECT_TRUE(got.handler);
    }
  }
}

}  // namespace
}  // namespace quenara::server

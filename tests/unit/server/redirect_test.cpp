#include "server/redirect.hpp"

#include <gtest/gtest.h>

#include "unit/support/recorder.hpp"

namespace quenara::server {
namespace {

TEST(HTTPToHTTPSRedirect, BuildsTheTargetFromHostPortPathAndQuery) {
  struct Case {
    std::string public_host;
    std::int64_t tls_port;
    std::string host, path, raw_path, query;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"", 8443, "192.168.1.10:8080", "/admin", "", "x=1", "https://192.168.1.10:8443/admin?x=1"},
      {"photos.example", 8443, "192.168.1.10:8080", "/admin", "", "x=1", "https://photos.example:8443/admin?x=1"},
      {"", 443, "192.168.1.10:8080", "/admin", "", "x=1", "https://192.168.1.10/admin?x=1"},
      {"", 443, "venue.local", "/", "", "", "https://venue.local/"},
      {"", 443, "[::1]:80", "/a b", "", "", "https://[::1]/a%20b"},
      {"", 8443, "h", "/a/b", "/a%2Fb", "", "https://h:8443/a%2Fb"},
      {"", 8443, "h", "", "", "", "https://h:8443/"},
  };
  for (const auto& c : cases) {
    auto req = testing::MakeRequest("GET", c.path, c.query);
    req.host = c.host;
    req.raw_path = c.raw_path;
    auto w = testing::RunHandler(HTTPToHTTPSRedirect(c.public_host, c.tls_port), req);
    EXPECT_EQ(w.status, 302u) << c.host;
    EXPECT_EQ(w.HeaderValue("Location"), c.location) << c.host << c.path;
  }
  auto tls = testing::MakeRequest("GET", "/");
  tls.tls = true;
  EXPECT_EQ(testing::RunHandler(HTTPToHTTPSRedirect("", 443), tls).status, 404u);
}

}  // namespace
}  // namespace quenara::server

/*
 * Checks when an Origin header counts as the same origin as the connection's scheme and Host
 * header.
 */
#include "middleware/offline.hpp"

#include <gtest/gtest.h>

namespace quenara::middleware {
namespace {

TEST(SameOriginTest, MatchesSchemeHostAndPortIgnoringCase) {
  const struct {
    bool tls;
    const char* host;
    const char* origin;
    bool want;
  } cases[] = {
      {false, "192.168.1.10:8080", "http://192.168.1.10:8080", true},
      {false, "Photos.Local:8080", "HTTP://photos.local:8080", true},
      {false, "photos.local", "Http://PHOTOS.LOCAL", true},
      {false, "b\xC3\xBC" "cher.local", "http://B\xC3\x9C" "CHER.local", true},  // non-ASCII fold
      {true, "photos.local", "https://photos.local", true},
      {true, "photos.local:8443", "HTTPS://PHOTOS.LOCAL:8443", true},
      {false, "photos.local", "https://photos.local", false},  // scheme must follow the connection
      {true, "photos.local", "http://photos.local", false},
      {false, "photos.local:8080", "http://photos.local", false},  // ports count as written
      {false, "photos.local", "http://photos.local:80", false},
      {false, "photos.local:8080", "http://photos.local:8081", false},
      {false, "photos.local", "http://other.local", false},
      {false, "photos.local", "http://photos.local/", false},
      {false, "photos.local", "http://photos.localx", false},
      {false, "photos.local", "", false},
      {false, "", "http://", false},  // an empty host never matches
      {true, "", "https://", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameOrigin(c.tls, c.host, c.origin), c.want)
        << (c.tls ? "tls " : "plain ") << c.host << " vs " << c.origin;
  }
}

}  // namespace
}  // namespace quenara::middleware

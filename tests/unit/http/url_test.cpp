/*
 * Checks that ParseTarget splits a request target into decoded path, raw path, query and host, and
 * refuses malformed ones.
 */
#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace quenara::platform::http {
namespace {

TEST(ParseTarget, SplitsAndDecodes) {
  struct Case {
    std::string target, path, raw_path, query, host;
  };
  // raw_path is empty where re-encoding the decoded path gives the written form back, as with
  // "%20". It is kept where that would be lost, as with "%2F", which decodes to a plain slash.
  const std::vector<Case> cases = {
      {"/", "/", "", "", ""},
      {"/a/b?x=1&y", "/a/b", "", "x=1&y", ""},
      {"/a%20b", "/a b", "", "", ""},
      {"/a%2Fb", "/a/b", "/a%2Fb", "", ""},
      {"/%41", "/A", "/%41", "", ""},
      {"/a%e2%82%ac", "/a\xe2\x82\xac", "/a%e2%82%ac", "", ""},
      {"/a!b", "/a!b", "/a!b", "", ""},
      {"/?", "/", "", "", ""},
      {"http://h:8080/p?q", "/p", "", "q", "h:8080"},
      {"*", "*", "", "", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.target);
    ASSERT_TRUE(t.ok()) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(t->raw_query, c.query) << c.target;
    EXPECT_EQ(t->host, c.host) << c.target;
  }
}

TEST(ParseTarget, RefusesMalformedTargets) {
  // Bad or cut-off escapes, a path without its leading slash, and a scheme that starts with a
  // digit.
  for (std::string bad : {"/%zz", "/%4", "/%", "relative", "1http://x/"}) {
    EXPECT_FALSE(ParseTarget(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quenara::platform::http

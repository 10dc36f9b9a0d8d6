/*
 * Checks the admin session store, the cookies that carry its tokens, and the middleware that
 * admits requests by them. A token passes only if the store made it, still holds it and its
 * lifetime is not over. Time comes from a function handed to the store, so expiry is tested
 * without waiting.
 */
#include "middleware/session.hpp"

#include <gtest/gtest.h>

#include "unit/support/recorder.hpp"

namespace quenara::middleware {
namespace {

namespace net = boost::asio;

TEST(SessionStore, TokensHaveTheFixedFormAndAreSignedWithTheSecret) {
  SessionStore store("secret");
  auto token = store.Create("admin");
  ASSERT_TRUE(token.ok());
  // 22 random characters, a dot and a 43-character signature: 43 is the length of a 32-byte HMAC
  // in base64 without padding.
  ASSERT_EQ(token->size(), 66u);
  EXPECT_EQ((*token)[22], '.');
  EXPECT_EQ(token->find('.', 23), std::string::npos);
  for (char c : *token) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') << c;
  }
  // Known HMAC-SHA-256 vector (RFC 4231 case 2), in URL-safe base64.
  SessionStore jefe("Jefe");
  EXPECT_EQ(jefe.sign("what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
}

TEST(SessionStore, ValidUntilTheInstantOfExpiryThenRefusedAndDropped) {
  auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000000);
  // The lambda refers to the local variable, so moving now forward moves the store's time as well.
  SessionStore store("s", [&now] { return now; });
  auto a = store.Create("admin");
  auto b = store.Create("admin");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(store.Validate(*a));
  now += SessionStore::kLifetime;
  EXPECT_TRUE(store.Validate(*a)) << "still valid at the instant of expiry";
  now += std::chrono::seconds(1);
  EXPECT_FALSE(store.Validate(*a));
  // Both tokens are past their lifetime, but only the first was validated again. Expired tokens go
  // when they are looked up, so the second is still counted.
  EXPECT_EQ(store.size(), 1u) << "the expired token was dropped";

  // A token of the right form signed with the right secret, but never made
  // by the store, is refused.
  std::string forged_random(22, 'A');
  EXPECT_FALSE(store.Validate(forged_random + "." + store.sign("admin:0:" + forged_random)));
}

TEST(SessionStore, DeleteEndsOnlyThatSession) {
  SessionStore store("s");
  auto a = store.Create("admin");
  auto b = store.Create("admin");
  store.Delete(*a);
  // Deleting a token the store does not hold has no effect on the others.
  store.Delete("unknown");
  EXPECT_FALSE(store.Validate(*a));
  EXPECT_TRUE(store.Validate(*b));
}

TEST(SessionCookies, HaveTheExactForms) {
  // 604800 seconds are 7 days. On logout the empty value with Max-Age=0 makes the browser drop the
  // cookie, which needs the same name and path as at login.
  EXPECT_EQ(LoginCookie("T", false), "quenara_session=T; Path=/; Max-Age=604800; HttpOnly; SameSite=Lax");
  EXPECT_EQ(LoginCookie("T", true), "quenara_session=T; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(LogoutCookie(false), "quenara_session=; Path=/; Max-Age=0; HttpOnly");
  EXPECT_EQ(LogoutCookie(true), "quenara_session=; Path=/; Max-Age=0; HttpOnly; Secure");
}

TEST(AdminAuth, LetsOnlyAValidCookieThrough) {
  auto store = NewSessionStore("s");
  auto token = store->Create("admin");
  platform::http::Handler inner = [](platform::http::Request&, platform::http::ResponseWriter& w) -> net::awaitable<void> {
    w.Write("in");
    co_return;
  };
  // AdminAuth(store) gives a wrapper, and applying it to inner gives the handler under test.
  auto guarded = AdminAuth(store)(inner);
  struct Case {
    std::vector<std::string> cookies;
    unsigned status;
  };
  // The cookie is found behind others and in a second Cookie line, and quotes around its value are
  // removed. The first cookie of that name decides, so a valid one after a bad one does not help.
  const std::vector<Case> cases = {
      {{}, 401},
      {{"quenara_session=nope"}, 401},
      {{"other=1; quenara_session=" + *token}, 200},
      {{"a=b", "quenara_session=\"" + *token + "\""}, 200},
      {{"quenara_session=nope; quenara_session=" + *token}, 401},
  };
  for (const auto& c : cases) {
    boost::beast::http::fields f;
    // insert adds another Cookie line where set would replace the one before it.
    for (const auto& v : c.cookies) f.insert(boost::beast::http::field::cookie, v);
    auto w = testing::RunHandler(guarded, testing::MakeRequest("GET", "/api/admin/stats"), &f);
    EXPECT_EQ(w.status, c.status) << ::testing::PrintToString(c.cookies);
    if (c.status == 401) {
      EXPECT_EQ(w.body, "{\"error\":\"unauthorized\"}\n");
    }
  }
}

}  // namespace
}  // namespace quenara::middleware

/*
 * Issues session tokens at login, checks them on later requests and builds the cookies that carry
 * them. A created token goes into a map with its expiry, and the request wrapper takes the token
 * from the cookie and looks it up there. Lookups share the lock, while adding and removing tokens
 * take it exclusively.
 */
#include "middleware/session.hpp"

#include <mutex>

#include "middleware/middleware.hpp"
#include "platform/crypto/hmac.hpp"
#include "platform/crypto/random.hpp"
#include "platform/http/cookie.hpp"

namespace quenara::middleware {

namespace net = boost::asio;

SessionStore::SessionStore(std::string secret, NowFunction now) : secret_(std::move(secret)), now_(std::move(now)) {}

std::shared_ptr<SessionStore> NewSessionStore(std::string secret) {
  return std::make_shared<SessionStore>(std::move(secret));
}

std::string SessionStore::sign(std::string_view message) const {
  return platform::crypto::Base64URL(platform::crypto::HmacSha256(secret_, message));
}

Result<std::string> SessionStore::Create(std::string_view subject) {
  auto random = platform::crypto::RandomBytes(16);
  if (!random) return random.error();
  // One clock reading serves both the signed seconds and the expiry.
  const auto now = now_();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string random_half = platform::crypto::Base64URL(*random);
  std::string message = std::string(subject) + ":" + std::to_string(seconds);
  // For subject "admin" at second 1700000000 the signed text is "admin:1700000000:" followed by
  // the random half; only that half and the signature enter the token.
  std::string token = random_half + "." + sign(message + ":" + random_half);
  {
    std::unique_lock lock(mu_);
    tokens_[token] = now + kLifetime;
  }
  return token;
}

bool SessionStore::Validate(const std::string& token) {
  // Copied out because the iterator must not be used once the shared lock is released.
  Clock::time_point expiry;
  {
    std::shared_lock lock(mu_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return false;
    expiry = it->second;
  }
  if (now_() <= expiry) return true;
  // Expired: drop it, so the map does not keep dead sessions.
  std::unique_lock lock(mu_);
  // A shared lock cannot be upgraded, so the map was unlocked for a moment; the token is looked up
  // again in case another thread removed it meanwhile.
  auto it = tokens_.find(token);
  if (it != tokens_.end() && it->second == expiry) tokens_.erase(it);
  return false;
}

void SessionStore::Delete(const std::string& token) {
  std::unique_lock lock(mu_);
  tokens_.erase(token);
}

std::size_t SessionStore::size() const {
  std::shared_lock lock(mu_);
  return tokens_.size();
}

std::string LoginCookie(const std::string& token, bool tls) {
  // Max-Age is kLifetime in seconds (7 * 24 * 60 * 60 = 604800); change the two together.
  std::string c = std::string(SessionStore::kCookieName) + "=" + token + "; Path=/; Max-Age=604800; HttpOnly";
  if (tls) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

std::string LogoutCookie(bool tls) {
  // Max-Age=0 makes the browser drop the cookie. Name and Path must match those of LoginCookie, or
  // the old cookie would stay.
  std::string c = std::string(SessionStore::kCookieName) + "=; Path=/; Max-Age=0; HttpOnly";
  if (tls) c += "; Secure";
  return c;
}

platform::http::Middleware AdminAuth(std::shared_ptr<SessionStore> store) {
  using platform::http::Handler;
  using platform::http::Request;
  using platform::http::ResponseWriter;
  return [store](Handler next) -> Handler {
    return [store, next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      auto cookie = platform::http::CookieValue(req, SessionStore::kCookieName);
      if (!cookie || !store->Validate(*cookie)) {
        writeError(w, 401, "unauthorized");
        co_return;
      }
      co_await next(req, w);
    };
  };
}

}  // namespace quenara::middleware

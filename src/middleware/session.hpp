#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/result.hpp"
#include "platform/http/handler.hpp"

namespace quenara::middleware {

// Admin sessions, held in memory only: a restart ends every session.
//
// A token is 22 characters of random (16 bytes, URL-safe base64) and 43 of
// signature (HMAC-SHA-256 of "subject:seconds:random" under the secret),
// joined by a dot. A token is valid because this store made it and still
// holds it unexpired; the signature is not checked again.
class SessionStore {
 public:
  using Clock = std::chrono::system_clock;
  using NowFunction = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{7 * 24 * 60 * 60};
  static constexpr std::string_view kCookieName = "quenara_session";

  explicit SessionStore(std::string secret, NowFunction now = Clock::now);

  // Makes and records a new session for `subject` ("admin").
  Result<std::string> Create(std::string_view subject);
  // True for a token this store made that has not expired (valid up to and
  // including the instant of expiry). An expired token is dropped.
  bool Validate(const std::string& token);
  // Forgets a session; unknown tokens are ignored.
  void Delete(const std::string& token);
  // The signature half for a message.
  std::string sign(std::string_view message) const;

  std::size_t size() const;

 private:
  std::string secret_;
  NowFunction now_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Clock::time_point> tokens_;
};

std::shared_ptr<SessionStore> NewSessionStore(std::string secret);

// Lets only requests with a valid session cookie through; others get 401
// "unauthorized".
platform::http::Middleware AdminAuth(std::shared_ptr<SessionStore> store);

// The Set-Cookie values of a login and a logout.
std::string LoginCookie(const std::string& token, bool tls);
std::string LogoutCookie(bool tls);

}  // namespace quenara::middleware

#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http/handler.hpp"

namespace quenara::middleware {

// Sliding-window request counters, one list of admission instants per key
// (a client address or forwarding header value).
//
// A key whose list has emptied is the same as a missing key, so such keys are
// dropped: at once when pruning empties a list that nothing is appended to,
// and by a sweep over all keys each time the map has doubled since the last
// sweep (and holds at least `min_sweep_size` keys). The map therefore holds
// at most about twice the keys seen within the last window, plus
// `min_sweep_size`, and a sweep costs O(1) per call on average.
//
// Thread-safe: one mutex guards the whole record.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunction = std::function<Clock::time_point()>;

  static constexpr std::size_t kDefaultMinSweepSize = 1024;

  // `now` is read once per allow() call while the lock is held; tests pass a
  // clock they move by hand. A `limit` of zero or less admits nothing.
  RateLimiter(int limit, Clock::duration window, NowFunction now = Clock::now,
              std::size_t min_sweep_size = kDefaultMinSweepSize);

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // True when a request for `key` is admitted, and then records it. Keeps
  // only the key's instants strictly later than now minus the window (an
  // instant exactly one window old no longer counts); admits when fewer than
  // `limit` remain. A refused request is not recorded.
  bool allow(std::string_view key);

  // The number of keys currently held.
  std::size_t keyCount() const;

 private:
  using Instants = std::deque<Clock::time_point>;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // REQUIRES: mu_ is held.
  void sweep(Clock::time_point cutoff);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Instants, StringHash, std::equal_to<>> requests_;
  std::size_t limit_;
  Clock::duration window_;
  NowFunction now_;
  std::size_t min_sweep_size_;
  std::size_t next_sweep_size_;  // guarded by mu_
};

// A limiter with the given values and no keys, shared by every handler that
// one rate-limit wrapper wraps.
std::shared_ptr<RateLimiter> newRateLimiter(int limit, RateLimiter::Clock::duration window);

// A wrapper that admits at most `limit` requests per client key within any
// `window`, answering 429 "rate limit exceeded" beyond that. The key is the
// first X-Forwarded-For value taken whole when there is one, else the remote
// address. Every handler wrapped by one returned wrapper shares one limiter.
platform::http::Middleware RateLimit(int limit, RateLimiter::Clock::duration window);

}  // namespace quenara::middleware

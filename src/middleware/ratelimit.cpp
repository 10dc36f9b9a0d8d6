/*
 * Admits or refuses HTTP requests per client key by counting admissions within a sliding time
 * window. The wrapper picks a key and asks the shared limiter; on refusal it answers at once and
 * the wrapped handler does not run. Each admission appends an instant to the key's list, and old
 * instants leave from the front when the key is asked about again or a sweep passes.
 */
#include "middleware/ratelimit.hpp"

#include "middleware/middleware.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quenara::middleware {
namespace {

// Drops the instants at or before `cutoff` from the front of the list.
void Prune(std::deque<RateLimiter::Clock::time_point>& instants, RateLimiter::Clock::time_point cutoff) {
  while (!instants.empty() && instants.front() <= cutoff) instants.pop_front();
}

}  // namespace

// `next_sweep_size_` starts from `min_sweep_size_`, which must therefore stay declared before it
// in the class.
RateLimiter::RateLimiter(int limit, Clock::duration window, NowFunction now, std::size_t min_sweep_size)
    : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0),
      window_(window),
      now_(std::move(now)),
      min_sweep_size_(std::max<std::size_t>(min_sweep_size, 1)),
      next_sweep_size_(min_sweep_size_) {}

bool RateLimiter::allow(std::string_view key) {
  std::lock_guard lock(mu_);
  // Read under the lock so that instants are appended in time order: Prune stops at the first
  // recent one and would miss older ones behind it.
  const Clock::time_point now = now_();
  const Clock::time_point cutoff = now - window_;

  auto it = requests_.find(key);
  if (it != requests_.end()) Prune(it->second, cutoff);
  const std::size_t kept = it == requests_.end() ? 0 : it->second.size();
  if (kept >= limit_) {
    if (it != requests_.end() && it->second.empty()) requests_.erase(it);
    return false;
  }
  if (it == requests_.end()) it = requests_.try_emplace(std::string(key)).first;
  it->second.push_back(now);
  // The sweep can erase entries, so `it` must not be used after this.
  if (requests_.size() >= next_sweep_size_) sweep(cutoff);
  return true;
}

void RateLimiter::sweep(Clock::time_point cutoff) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    Prune(it->second, cutoff);
    it = it->second.empty() ? requests_.erase(it) : std::next(it);
  }
  // With a minimum of 1024, 700 keys left give a threshold of 1400, while 300 left give 1024.
  next_sweep_size_ = std::max(min_sweep_size_, 2 * requests_.size());
}

std::size_t RateLimiter::keyCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

std::shared_ptr<RateLimiter> newRateLimiter(int limit, RateLimiter::Clock::duration window) {
  return std::make_shared<RateLimiter>(limit, window);
}

platform::http::Middleware RateLimit(int limit, RateLimiter::Clock::duration window) {
  namespace net = boost::asio;
  using platform::http::Handler;
  using platform::http::Request;
  using platform::http::ResponseWriter;
  std::shared_ptr<RateLimiter> limiter = newRateLimiter(limit, window);
  return [limiter](Handler next) -> Handler {
    // The captures live in this closure, not in the coroutine's frame, so the handler must outlive
    // the awaitable it returns.
    return [limiter, next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      std::string_view key = req.Header("X-Forwarded-For");
      if (key.empty()) key = req.remote_addr;
      if (!limiter->allow(key)) {
        writeError(w, 429, "rate limit exceeded");
        co_return;
      }
      co_await next(req, w);
    };
  };
}

}  // namespace quenara::middleware

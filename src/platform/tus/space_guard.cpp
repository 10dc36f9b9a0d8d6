#include "platform/tus/space_guard.hpp"

#include <utility>

namespace quenara::platform::tus {

SpaceGuard::SpaceGuard(std::int64_t reserve, FreeBytes free_bytes, std::chrono::steady_clock::duration max_age)
    : reserve_(reserve > 0 ? reserve : 0), free_bytes_(std::move(free_bytes)), max_age_(max_age) {}

std::optional<std::int64_t> SpaceGuard::FreeNow() {
  if (!free_bytes_) return std::nullopt;
  // The volume is asked outside the promises' lock: statvfs may be slow on
  // a busy disk, and the figure is a moment's reading either way.
  std::lock_guard reading(reading_mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!has_reading_ || now - last_read_ >= max_age_) {
    auto fresh = free_bytes_();
    last_free_ = fresh;
    last_read_ = now;
    has_reading_ = true;
    std::lock_guard lock(mu_);
    written_since_reading_ = 0;
    return fresh;
  }
  if (!last_free_) return std::nullopt;
  std::lock_guard lock(mu_);
  return *last_free_ - written_since_reading_;
}

bool SpaceGuard::Reserve(const std::string& id, std::int64_t offset, std::int64_t total) {
  const std::optional<std::int64_t> free = FreeNow();
  std::lock_guard lock(mu_);
  const Promise wanted{offset, total};
  std::int64_t others = promised_;
  if (auto it = promises_.find(id); it != promises_.end()) others -= Outstanding(it->second);
  if (free) {
    // Written bytes of promised uploads are already missing from `free`, so
    // only what they still expect is set against it.
    const std::int64_t available = *free - reserve_ - others;
    if (Outstanding(wanted) > available || available < 0) return false;
  }
  promised_ = others + Outstanding(wanted);
  promises_[id] = wanted;
  return true;
}

void SpaceGuard::Hold(const std::string& id, std::int64_t offset, std::int64_t total) {
  std::lock_guard lock(mu_);
  auto& p = promises_[id];
  promised_ += Outstanding({offset, total}) - Outstanding(p);
  p = {offset, total};
}

void SpaceGuard::Progress(const std::string& id, std::int64_t offset) {
  std::lock_guard lock(mu_);
  auto it = promises_.find(id);
  if (it == promises_.end()) return;
  promised_ -= Outstanding(it->second);
  if (offset > it->second.offset) written_since_reading_ += offset - it->second.offset;
  it->second.offset = offset;
  promised_ += Outstanding(it->second);
}

void SpaceGuard::Release(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = promises_.find(id);
  if (it == promises_.end()) return;
  promised_ -= Outstanding(it->second);
  promises_.erase(it);
}

std::int64_t SpaceGuard::Promised() const {
  std::lock_guard lock(mu_);
  return promised_;
}

}  // namespace quenara::platform::tus
